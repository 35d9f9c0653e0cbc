/*
 * Reads one sensor type from the catalogue file and builds the exact .tsv text a download of
 * chosen pages must produce from the simulator's memory model. read_catalogue_type fills a
 * catalogue_type with defaults first and then overrides them. truth_tsv then uses its titles to
 * decide which columns exist, its coefficients and formats to scale and round values, and its
 * sizes to check counters against the scenario. The header names the serial and the titled
 * channels. Each non-erased page then adds one row per record in range and, when its end marker
 * qualifies, an end-marker row.
 */
#include "sim/truth.h"

#include "codec/frame_codec.h"
#include "codec/ini_text.h"

#include <QHash>

catalogue_type read_catalogue_type(const QString& path, uint8_t type) {
    catalogue_type t;
    t.coeffs.fill(1.0f);
    const QHash<QString, QString> values = read_ini_values(path);
    // Keys are looked up as "<type>/<KEY>", so type 12 reads "12/TITLE", "12/COEFF" and so on.
    const QString group = QString::number(type) + QLatin1Char('/');
    t.title = values.value(group + QLatin1String("TITLE"));
    // With no title the type counts as absent and the defaults stand: nb_data 8, every coefficient
    // 1, no channel titles.
    if (t.title.isEmpty()) return t;
    // Only the low byte is kept, and a value that is not a number reads as 0.
    t.nb_data = static_cast<uint8_t>(values.value(group + QLatin1String("NB_DATA")).toUShort() & 0xFF);
    // An absent or empty key has no entries, so every channel takes the default; ";2" has two.
    const auto list = [&](const char* key) {
        const QString text = values.value(group + QLatin1String(key));
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char(';')).mid(0, SIM_CHANNELS);
    };
    const QStringList titles = list("TITLE_DATA");
    const QStringList coeffs = list("COEFF");
    const QStringList formats = list("FORMAT");
    const QStringList sizes = list("SIZE");
    for (int k = 0; k < SIM_CHANNELS; ++k) {
        t.titles[k] = titles.value(k);
        // A coefficient the list does not reach keeps 1.0, while a missing format or size becomes
        // 0. An entry that is present but not a number gives 0.
        if (k < coeffs.size()) t.coeffs[k] = coeffs.at(k).toFloat();
        t.formats[k] = static_cast<uint8_t>(formats.value(k).toInt());
        t.sizes[k] = static_cast<uint8_t>(sizes.value(k).toInt());
    }
    return t;
}

// Rows are joined by CRLF with no line break after the last one. Only titles of two characters or
// more get a header column.
QByteArray truth_tsv(uint32_t serial, const sensor_memory& memory, const catalogue_type& type,
                     const std::vector<size_t>& pages, const QDateTime& from, const QDateTime& to,
                     QStringList* warnings) {
    const QString sn = serial_text(serial);
    QString out = sn;
    for (int k = 0; k < type.nb_data; ++k)
        out += QLatin1String("\tSN ") + sn;
    out += QLatin1String("\r\nTime");
    for (int j = 0; j < SIM_CHANNELS; ++j)
        if (type.titles[j].size() >= 2) out += QLatin1Char('\t') + type.titles[j];

    const bool ranged = from.isValid() && to.isValid();
    const QString time_format = QStringLiteral("dd/MM/yy hh:mm:ss");
    for (size_t i : pages) {
        const memory_page& page = memory.pages().at(i);
        // An erased page adds no records, no end marker and no warnings.
        if (page.erased) continue;
        int counters = 0;
        for (int j = 0; j < SIM_CHANNELS; ++j) {
            if (!(page.mask >> j & 1)) continue;
            const bool catalogue_counter = type.sizes[j] != 0;
            // The test skips a channel when catalogue and scenario agree. Counters are counted per
            // page and only when both agree, so on one page a third agreeing counter still warns.
            if (catalogue_counter == memory.counter_channel(j) && (!catalogue_counter || ++counters <= 2))
                continue;
            const QString warning =
                QStringLiteral("%1 channel %2: the catalogue and the scenario disagree on "
                               "counters, or a third counter: its column is the scenario's")
                    .arg(sn)
                    .arg(j);
            // The same text is added only once, however many pages repeat it.
            if (!warnings->contains(warning)) warnings->append(warning);
        }
        for (int r = 0; r < page.records; ++r) {
            const QDateTime t = page.record_time(r);
            // A record exactly at from or to is kept.
            if (ranged && (t < from || t > to)) continue;
            out += QLatin1String("\r\n") + t.toString(time_format) + QLatin1Char('\t');
            for (int j = 0; j < SIM_CHANNELS; ++j) {
                if (page.mask >> j & 1) {
                    const double v = static_cast<double>(memory.value(page, r, j));
                    out += QString::number(v * static_cast<double>(type.coeffs[j]), 'f', type.formats[j]);
                    out += QLatin1Char('\t');
                } else if (type.titles[j].size() >= 2) {
                    out += QLatin1Char('\t');
                }
            }
        }
        // The end marker ignores the range and is written only when its offset lies between 0 and
        // the page period, both included. It puts -1 in the first value cell and a 0 in each
        // further cell up to bit_count(page.mask).
        if (page.end_marker_seconds >= 0 && page.end_marker_seconds <= period_seconds(page.period_code)) {
            out += QLatin1String("\r\n") + page.end_marker_time().toString(time_format) +
                   QLatin1String("\t-1\t");
            for (int k = 1; k < bit_count(page.mask); ++k)
                out += QLatin1String("0\t");
        }
    }
    return out.toLocal8Bit();
}
