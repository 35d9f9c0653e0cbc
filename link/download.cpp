// Download: data pages pushed by the sensors, decoded into their output files.
#include "data/output_files.h"
#include "data/page_decode.h"
#include "codec/frame_codec.h"
#include "link/wireless_system.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

// Shown on the sensor's line instead of the finished text.
const QString CANT_OPEN_TSV = QStringLiteral("Download failed: can't open file");
const QString CANT_WRITE_TSV = QStringLiteral("Download failed: can't write file");
const QString CANT_WRITE_PDC = QStringLiteral("Download failed: can't write .pdc file");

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
    const QString folder = output_dir->absolutePath() + QLatin1Char('/');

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
    if (page_number == WAVEFORM_PAGE_LOW || page_number == WAVEFORM_PAGE_HIGH) {
        merge_waveform_page(waveform_samples, page, page_number == WAVEFORM_PAGE_HIGH);
        if (page_number == WAVEFORM_PAGE_HIGH) emit sensor_changed(index, RSP_DATA_PAGE);
        return true;
    }

    sensor_record& sensor = sensors[index];
    if (sensor.dl_stopped) {
        qDebug() << "page after stop dropped, serial:" << serial_text(sensor.serial);
        return true;
    }
    if (!sensor.files_open || !outputs[index]) {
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
        qDebug() << "serial\tcurrp\tmaxp\tstartp\tpercent";
    }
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
