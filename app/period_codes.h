#pragma once
// Recording periods: the codes sensors and action records use, and the positions of the period selector.
// Codes and positions agree from 0 to 7 only: the later codes were added out of order in the sensors.
#include <QStringList>

constexpr int PERIOD_COUNT = 13;

// The 13 names in selector order, "1 sec" to "1 hour".
QStringList make_period_names();
// Selector position of a period code; any other code maps to itself (0xFF then selects nothing).
int period_index_of_code(int code);
// Period code of a selector position; any other position (-1: no selection) maps to itself.
int period_code_of_index(int index);
