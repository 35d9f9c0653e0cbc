// Download: data pages pushed by the sensors, decoded into their output files.
#include "codec/frame_codec.h"
#include "data/output_files.h"
#include "data/page_decode.h"
#include "link/wireless_system.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

// Shown on the sensor's line instead of the finished text.
const QString CANT_OPEN_TSV = QStringLiteral("Download failed: can't open file");
const QString CANT_WRITE_TSV = QStringLiteral("Download failed: can't write file");
const QString CANT_WRITE_PDC = QStringLiteral("Download failed: can't write .pdc file");

QString pages_missing(int count) {
    return count == 1 ? QStringLiteral("1 page missing") : QStringLiteral("%1 pages missing").arg(count);
}

// The first failure of a download stays on the record, except that a lost .tsv, which holds what the
// operator downloads for, outranks a lost .pdc.
void report_failure(sensor_record& sensor, const QString& text) {
    if (sensor.dl_error.isEmpty() || (sensor.dl_error == CANT_WRITE_PDC && text != CANT_WRITE_PDC))
        sensor.dl_error = text;
}

} // namespace

bool wireless_system::open_data_files(uint8_t index) {
    sensor_record& sensor = sensors[index];
    if (!outputs[index]) outputs[index] = std::make_unique<output_files>();
    output_files& files = *outputs[index];
    const QDateTime now = QDateTime::currentDateTime();
    // QDir takes an empty path for the working directory but gives it no absolute path, which would put the
    // files at the root.
    const QString folder =
        (output_dir->path().isEmpty() ? QDir::currentPath() : output_dir->absolutePath()) + QLatin1Char('/');

    const QString tsv_path = folder + data_file_name(sensor.serial, now, QStringLiteral(".tsv"));
    qDebug() << "file:" << tsv_path;
    if (!files.tsv.open(tsv_path)) {
        qDebug() << "can't open file : " << tsv_path;
        report_failure(sensor, CANT_OPEN_TSV);
        return false;
    }
    sensor.files_open = true;
    // Without its .pdc the download goes on: the .tsv keeps its header and every row, and the record says
    // the .pdc is missing.
    if (pdc_enabled) {
        const QString pdc_path = folder + data_file_name(sensor.serial, now, QStringLiteral(".pdc"));
        if (!files.pdc.open(pdc_path)) {
            qDebug() << "can't open file : " << pdc_path;
            report_failure(sensor, CANT_WRITE_PDC);
        }
    }
    return true;
}

void wireless_system::end_download(uint8_t index, const QString& cause) {
    sensor_record& sensor = sensors[index];
    if (!sensor.files_open) return;
    sensor.dl_sequence.finish();
    sensor.dl_missing_pages = sensor.dl_sequence.missing_count();
    const int missing = sensor.dl_missing_pages;
    if (missing > 0)
        qDebug().noquote() << "missing pages, serial:" << serial_text(sensor.serial) << ":"
                           << sensor.dl_sequence.missing_text();
    // The count first: it is what the operator must see on the line, however narrow.
    if (missing > 0)
        report_failure(sensor,
                       pages_missing(missing) + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause));
    else if (!cause.isEmpty())
        report_failure(sensor, QStringLiteral("Incomplete: ") + cause);
    close_data_files(index);
}

void wireless_system::check_quiet_downloads() {
    // Bytes already in hand are heard before anyone is declared quiet.
    if (port->bytes_available() > 0) return;
    const int64_t now = uptime.elapsed();
    bool open = false;
    for (int i = 0; i < sensor_count; ++i) {
        sensor_record& sensor = sensors[i];
        if (!sensor.files_open) continue;
        if (now - sensor.dl_heard_ms < download_quiet_ms) {
            open = true;
            continue;
        }
        qDebug() << "download quiet, serial:" << serial_text(sensor.serial);
        end_download(static_cast<uint8_t>(i),
                     QStringLiteral("no data for %1 s").arg((download_quiet_ms + 999) / 1000));
        // Pages arriving after this belong to the download given up: they must not open new files.
        sensor.dl_stopped = true;
        sensor.action_done = true;
        emit sensor_changed(static_cast<uint8_t>(i), RSP_ACTION_END);
    }
    if (!open) quiet_timer->stop();
}

void wireless_system::port_gone() {
    qDebug() << "port gone:" << port->port_name();
    rx_buffer.clear();
    in_frame = false;
    unanswered_stops = 0;
    for (int i = 0; i < sensor_count; ++i) {
        if (!sensors[i].files_open) continue;
        end_download(static_cast<uint8_t>(i), QStringLiteral("dongle disconnected"));
        sensors[i].dl_stopped = true;
    }
    emit link_lost();
}

void wireless_system::close_data_files(uint8_t index) {
    sensor_record& sensor = sensors[index];
    if (!sensor.files_open) return;
    sensor.files_open = false;
    if (!outputs[index]) return;
    if (!outputs[index]->tsv.close()) report_failure(sensor, CANT_WRITE_TSV);
    if (!outputs[index]->pdc.close()) report_failure(sensor, CANT_WRITE_PDC);
}

bool wireless_system::process_data_page(uint8_t index) {
    // The pump below may receive further frames into `answer`.
    const QByteArray page = answer;
    const uint16_t page_number = be16(page, 6);
    sensor_record& sensor = sensors[index];
    if (page_number == WAVEFORM_PAGE_LOW || page_number == WAVEFORM_PAGE_HIGH) {
        receive_waveform_page(index, page, page_number == WAVEFORM_PAGE_HIGH);
        return true;
    }

    if (sensor.dl_stopped) {
        qDebug() << "page after stop dropped, serial:" << serial_text(sensor.serial);
        return true;
    }
    sensor.dl_heard_ms = uptime.elapsed();
    const bool first = !sensor.files_open || !outputs[index];
    // Files closed on a download that had started: what follows is another download.
    if (first && sensor.dl_sequence.started()) sensor.dl_sequence.reset();
    // Checked before anything is written: a page that cannot be right is counted missing, never written.
    const QString rejected = sensor.dl_sequence.reject_reason(page, sensor.serial);
    if (!rejected.isEmpty()) {
        qDebug().noquote() << "page rejected, serial:" << serial_text(sensor.serial) << "page" << page_number
                           << ":" << rejected;
        sensor.dl_sequence.rejected();
        sensor.dl_missing_pages = sensor.dl_sequence.missing_count();
        return true;
    }
    if (first) {
        sensor.dl_record_count = 0;
        if (!open_data_files(index)) {
            // The page is lost; the line must say so.
            emit sensor_changed(index, RSP_DATA_PAGE);
            return false;
        }
        qDebug() << "file opened";
        if (!outputs[index]->tsv.write(tsv_header(sensor))) report_failure(sensor, CANT_WRITE_TSV);
        sensor.dl_start_page = page_number;
        sensor.dl_end_page = download_end_page(page_number, be16(page, 8));
        sensor.dl_sequence.start(page);
        if (!quiet_timer->isActive()) quiet_timer->start();
        qDebug() << "serial\tcurrp\tmaxp\tstartp\tpercent";
    }
    sensor.dl_sequence.accept(page, sensor.serial);
    sensor.dl_missing_pages = sensor.dl_sequence.missing_count();
    output_files& files = *outputs[index];

    if (pdc_enabled && !files.pdc.write(pdc_block(page, sensor))) report_failure(sensor, CANT_WRITE_PDC);

    const page_header header = read_page_header(page, sensor.serial);
    const int position = download_position(page_number, sensor.dl_start_page);
    sensor.dl_percent =
        static_cast<float>(download_percent(position, sensor.dl_start_page, sensor.dl_end_page));
    qDebug().noquote() << QStringLiteral("%1\t%2\t%3\t%4\t%5")
                              .arg(serial_text(sensor.serial))
                              .arg(position)
                              .arg(sensor.dl_end_page)
                              .arg(sensor.dl_start_page)
                              .arg(QString::number(sensor.dl_percent, 'g', 6));

    if (!header.time.is_valid()) {
        emit sensor_changed(index, RSP_DATA_PAGE);
        return true;
    }

    const date_filter filter = dl_between_dates ? date_filter::between(dl_from, dl_to) : date_filter{};
    QByteArray rows;
    rows.reserve(8192);
    sensor.dl_record_count += append_page_rows(rows, page, header, sensor, filter);
    if (!rows.isEmpty() && !files.tsv.write(rows)) report_failure(sensor, CANT_WRITE_TSV);

    QCoreApplication::processEvents();
    emit sensor_changed(index, RSP_DATA_PAGE);
    return true;
}

void wireless_system::receive_waveform_page(uint8_t index, const QByteArray& page, bool second_half) {
    const uint32_t serial = sensors[index].serial;
    if (!second_half) {
        if (waveform_first_half_serial != 0)
            qDebug() << "waveform first half without its second half dropped, serial:"
                     << serial_text(waveform_first_half_serial);
        merge_waveform_page(waveform_first_half, page, false);
        waveform_first_half_serial = serial;
        return;
    }
    if (waveform_first_half_serial != serial) {
        qDebug() << "waveform second half without its first half dropped, serial:" << serial_text(serial);
        return;
    }
    merge_waveform_page(waveform_first_half, page, true);
    waveform_samples = waveform_first_half;
    waveform_serial = serial;
    waveform_first_half_serial = 0;
    emit sensor_changed(index, RSP_DATA_PAGE);
}
