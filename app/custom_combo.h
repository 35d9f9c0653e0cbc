#pragma once
// The two selectors of a sensor line. Neither reacts to the mouse wheel: scrolling the table over a line
// must never change what the operator prepared for that sensor.
#include <QComboBox>
#include <QString>
#include <QStringList>

// Selector colours: neutral, as the sensor reports it, changed by the operator. Only while enabled: a
// disabled selector keeps the style's disabled look.
inline const QString SELECTOR_NEUTRAL_STYLE = QStringLiteral("QComboBox:enabled   {  color:   black;   }");
inline const QString SELECTOR_REPORTED_STYLE = QStringLiteral("QComboBox:enabled   {  color:   blue;   }");
inline const QString SELECTOR_CHANGED_STYLE = QStringLiteral("QComboBox:enabled   {  color:   red;   }");
// Channel titles shorter than this are not real channels and never appear in a channels selector.
constexpr int MIN_CHANNEL_TITLE_CHARS = 3;

// A combo box whose entries carry check boxes; the closed box shows the ticked entries.
class CustomCombo : public QComboBox {
    Q_OBJECT
  public:
    explicit CustomCombo(QWidget* parent = nullptr);

    Qt::CheckState itemCheckState(int index) const;
    void setItemCheckState(int index, Qt::CheckState state);
    QStringList checkedItems() const;
    // Ticks exactly the entries whose text is listed.
    void setCheckedItems(const QStringList& items);
    // The ticked entries' texts joined, as the closed box shows them.
    QString displayText() const;
    void showPopup() override;

  signals:
    void checkedItemsChanged(const QStringList& items);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void toggle(int index);

    bool adding = false;
    // A mouse button went down inside the open list since it was shown.
    bool pressed_in_list = false;
};

// The period selector: a plain combo box that ignores the wheel.
class CustomCombo2 : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;

  protected:
    void wheelEvent(QWheelEvent* event) override;
};
