#include "app/custom_combo.h"

#include <QAbstractItemView>
#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QWheelEvent>

namespace {
const QString SEPARATOR = QStringLiteral(", ");
}

CustomCombo::CustomCombo(QWidget* parent) : QComboBox(parent) {
    // The styled delegate draws the check boxes, which the combo box's own menu delegate leaves out.
    view()->setItemDelegate(new QStyledItemDelegate(this));
    // Installed after the popup's own filter, so a click ticks an entry instead of closing the popup.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // A new entry starts unticked; giving it its check box is not a change of the ticked entries.
                adding = true;
                for (int row = first; row <= last; ++row)
                    model()->setData(model()->index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
                adding = false;
            });
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) {
                if (adding || (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole))) return;
                update();
                emit checkedItemsChanged(checkedItems());
            });
}

Qt::CheckState CustomCombo::itemCheckState(int index) const {
    return static_cast<Qt::CheckState>(itemData(index, Qt::CheckStateRole).toInt());
}

void CustomCombo::setItemCheckState(int index, Qt::CheckState state) {
    if (index < 0 || index >= count()) return;
    setItemData(index, state, Qt::CheckStateRole);
}

QStringList CustomCombo::checkedItems() const {
    QStringList items;
    for (int i = 0; i < count(); ++i)
        if (itemCheckState(i) == Qt::Checked) items << itemText(i);
    return items;
}

void CustomCombo::setCheckedItems(const QStringList& items) {
    for (int i = 0; i < count(); ++i)
        setItemCheckState(i, items.contains(itemText(i)) ? Qt::Checked : Qt::Unchecked);
}

QString CustomCombo::displayText() const {
    return checkedItems().join(SEPARATOR);
}

void CustomCombo::toggle(int index) {
    setItemCheckState(index, itemCheckState(index) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CustomCombo::showPopup() {
    pressed_in_list = false;
    QComboBox::showPopup();
}

void CustomCombo::wheelEvent(QWheelEvent* event) {
    qDebug() << event->angleDelta().y();
}

void CustomCombo::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // A narrow column shows the start of the list; the tooltip shows all of it.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(displayText(), Qt::ElideRight, field.width());
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool CustomCombo::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QString text = displayText();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, this);
        return true;
    }
    return QComboBox::event(event);
}

bool CustomCombo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view()->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            pressed_in_list = true;
            break;
        case QEvent::MouseButtonRelease: {
            // The release of the click that opened the list lands on the entry shown under the pointer; only
            // a click made inside the open list ticks an entry.
            const QModelIndex index = view()->indexAt(static_cast<QMouseEvent*>(event)->pos());
            if (pressed_in_list && index.isValid()) toggle(index.row());
            pressed_in_list = false;
            return true;
        }
        default:
            break;
        }
    }
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space) {
            toggle(view()->currentIndex().row());
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            hidePopup();
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void CustomCombo2::wheelEvent(QWheelEvent* event) {
    qDebug() << event->angleDelta().y();
}
