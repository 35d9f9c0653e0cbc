#include "data/output_files.h"
#include "link/wireless_system.h"

bool wireless_system::process_data_page(uint8_t) { return false; }
bool wireless_system::open_data_files(uint8_t) { return false; }
void wireless_system::close_data_files(uint8_t) {}
