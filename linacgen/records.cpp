// Free-format records read one at a time.
#include "linacgen/records.h"

#include <span>
#include <string>

#include "platform/stop.h"

namespace linacgen {

// read_list sees only this one record string, so missing items can never be taken from the record
// after it.
void read_record_values(platform::Io& io, int unit, std::initializer_list<platform::InArg> args, std::size_t labels) {
  std::string rec = io.read_record_or_stop(unit);
  const platform::ListReadResult r =
      platform::read_list(rec, std::span<const platform::InArg>(args.begin(), args.size()));
  if (r.error) io.input_error(unit);
  const std::size_t items = static_cast<std::size_t>(r.items);
  // A "/" or a full set of items means nothing is missing. Otherwise trailing blanks are cut for
  // the message: 3 args, 1 label and 2 items read give "holds 1 of its 2 values after the label".
  if (r.slash || items >= args.size()) return;
  rec.erase(rec.find_last_not_of(' ') + 1);
  const std::size_t needed = args.size() - labels;
  // found is held at 0, so a record that lacks even its label does not wrap the unsigned count.
  const std::size_t found = items > labels ? items - labels : 0;
  platform::stop("Input error: " + io.name(unit) + ", record " + std::to_string(io.records_read(unit)) + ": " + rec +
                 ": the record holds " + std::to_string(found) + " of its " + std::to_string(needed) +
                 (needed == 1 ? " value" : " values") + (labels > 0 ? " after the label" : ""));
}

}  // namespace linacgen
