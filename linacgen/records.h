// The free-format records of VorlaneLinac's inputs: the pair and leaf
// records of the dialogue and the value records of "VorlaneLinPlus.in".
// Each holds every value it needs on its own line.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/input.h"
#include "platform/io.h"

namespace linacgen {

// Reads the next record of `unit` and takes the items `args` from that
// record alone (platform::read_list), never from the records after it; the
// first `labels` items are the record's label word. Items that the record
// does not hold are left as they were when "/" ends it.
// Stops: end of file, the record layer's input error ("Input error:
// <file>, record <n>: end of file"); an unreadable value, the record
// layer's input error for this record; a record that ends before its last
// item (without "/"), "Input error: <file>, record <n>: <record>: the
// record holds <k> of its <m> values" ("value" for one), followed by
// " after the label" when the record has one, so that the record that
// lacks a value is the one named, not the record after it.
void read_record_values(platform::Io& io, int unit, std::initializer_list<platform::InArg> args, std::size_t labels);

}  // namespace linacgen
