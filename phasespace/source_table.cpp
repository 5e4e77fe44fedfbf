#include "phasespace/source_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace phasespace {

namespace {

constexpr const char* kHeaderExt = "IAEAheader";
constexpr const char* kRecordExt = "IAEAphsp";

// The caller's field cut at its first NUL, trailing white space removed,
// backslashes read as slashes (platform::normalize_path, as every file name
// of the programs). Every name the table opens or names comes through here.
// The caller's field itself is never written.
std::string trimmed_name(std::string_view field) {
  const std::size_t nul = field.find('\0');
  if (nul != std::string_view::npos) field = field.substr(0, nul);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t' || field.back() == '\n' ||
                            field.back() == '\r' || field.back() == '\v' || field.back() == '\f'))
    field.remove_suffix(1);
  return platform::normalize_path(field);
}

// The file name for `base` and extension `ext` (without its dot): `base`
// itself when its last "." (not the first character) begins exactly the
// extension, else base + "." + ext.
std::string with_extension(const std::string& base, const char* ext) {
  const std::size_t dot = base.rfind('.');
  const bool has_ext = dot != std::string::npos && dot >= 1 &&
                       base.compare(dot + 1, std::string::npos, ext) == 0;
  return has_ext ? base : base + "." + ext;
}

// with_extension into `path`; false, with its message, when the name would
// be too long.
bool file_name(const std::string& base, const char* ext, std::string& path, std::ostream& out) {
  if (base.size() + 1 + std::strlen(ext) > 511) {
    out << "\n ERROR: String Length  of " << base << "." << ext << " Exceeds Maximum";
    return false;
  }
  path = with_extension(base, ext);
  return true;
}

// The library's line for a file that cannot be opened (or, opened, cannot
// take what the open writes), with the system's reason.
void open_failed(std::ostream& out, const std::string& path, const char* mode,
                 const std::string& reason) {
  out << "\n ERROR OPENING FILE " << path << " (mode " << mode << "): " << reason;
}

// Opens `path` with a C open mode; an empty name is never opened (there is
// no prompt: standard input belongs to the program). Null, with the message
// and the system's reason, when the file cannot be opened. A folder is
// refused here too: opened for reading it would open, and every read of it
// fail without a word of why.
std::FILE* open_file(const std::string& path, const char* mode, std::ostream& out) {
  errno = 0;
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), mode);
  struct stat st{};
  if (f != nullptr && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    f = nullptr;
    errno = EISDIR;
  }
  if (f == nullptr) {
    const std::string reason = path.empty() ? "no file name" : platform::system_reason(errno);
    open_failed(out, path, mode, reason);
  }
  return f;
}

std::FILE* open_named(const std::string& base, const char* ext, const char* mode,
                      std::string& path, std::ostream& out) {
  if (base.empty()) {
    path.clear();
    return open_file(path, mode, out);
  }
  if (!file_name(base, ext, path, out)) return nullptr;
  return open_file(path, mode, out);
}

// Frees the objects of a slot (closing their files) and marks it free.
void release_slot(phsp_source_table& t, int slot) {
  t.headers[slot].reset();
  t.records[slot].reset();
  t.in_use[slot] = 0;
  t.access[slot] = 0;
}

// The result of a write that the table refuses (an id out of range, a
// source not open or not open for that write, a count out of range): a
// failure of the source's header file, when there is one, that no call of
// the system caused.
platform::WriteResult refused(const phsp_source_table& t, int id) {
  const bool known = id >= 0 && id < MAX_NUM_SOURCES && t.headers[id] != nullptr;
  return platform::WriteResult::failed(known ? t.headers[id]->path : std::string(), 0);
}

// Seeks to a 64-bit byte offset; false when it does not fit or fails.
bool seek_to(std::FILE* f, std::int64_t offset) {
  if (offset < 0 || offset > std::numeric_limits<long>::max()) return false;
  return std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

// a * b, false on overflow of the 64-bit range.
bool mul64(std::int64_t a, std::int64_t b, std::int64_t& r) { return !__builtin_mul_overflow(a, b, &r); }

// Makes the header's counts and statistics those of the first n records of
// the record file, read from its start and added in file order, as the
// writes that made them added them (so the sums come out bit for bit the
// same); leaves the file positioned at its end. False when a record cannot
// be read or the file not positioned.
bool recount(phsp_header& h, phsp_record& rec, std::int64_t n, std::ostream& err) {
  h.reset_statistics();
  std::rewind(rec.file);
  for (std::int64_t i = 0; i < n; ++i) {
    if (rec.read_particle(err) < 0) return false;
    h.add_to_statistics(rec);
  }
  return std::fseek(rec.file, 0, SEEK_END) == 0;
}

// Opens a new pair: the header is replaced whole, then the record file
// emptied, but only once both files are known to take writes: the header's
// temporary is created and the record file opened without emptying it
// first. A failure up to the header's replacement leaves the files of that
// name as they were (a record file this call created is removed again); from
// the open on, the header on disk is a readable header of the pair.
int open_new_pair(phsp_source_table& t, phsp_header& h, phsp_record& rec, const std::string& base) {
  std::ostream& out = *t.out;
  h.title = "PHASESPACE in IAEA format";
  h.iaea_index = 1000;
  h.byte_order = phsp_header::host_byte_order(out);
  if (base.empty() || !file_name(base, kHeaderExt, h.path, out)) {
    if (base.empty()) open_failed(out, "", "wb", "no file name");
    return -96;
  }
  auto header_refused = [&](const platform::WriteResult& w) {
    open_failed(out, h.path, "wb", w.reason);
  };
  // The header's store writes the temporary again.
  if (const platform::WriteResult w = platform::create_temp(h.path); !w.ok()) {
    header_refused(w);
    return -96;
  }
  if (!file_name(base, kRecordExt, rec.path, out)) {
    platform::discard_temp(h.path);
    return -94;
  }
  std::error_code ec;
  const bool created = !std::filesystem::exists(rec.path, ec);
  rec.file = open_file(rec.path, "ab", out);
  auto undo = [&](int code) {
    platform::discard_temp(h.path);
    static_cast<void>(rec.close());  // nothing written; removed if new
    if (created) std::remove(rec.path.c_str());
    return code;
  };
  if (rec.file == nullptr) return undo(-94);
  if (rec.prepare_record(*t.err) != 0) return undo(-1);
  if (h.take_record_layout(rec, out) != 0) return undo(-95);
  if (const platform::WriteResult w = h.store_first_header(out); !w.ok()) {
    header_refused(w);
    return undo(-96);
  }
  // Opened to append only to prove it takes writes; nothing written yet.
  static_cast<void>(rec.close());
  rec.file = open_file(rec.path, "wb", out);
  return rec.file == nullptr ? -94 : 0;
}

}  // namespace

bool phsp_source_table::is_open(int id) const {
  return id >= 0 && id < MAX_NUM_SOURCES && in_use[id] != 0 && headers[id] != nullptr &&
         headers[id]->file != nullptr && records[id] != nullptr;
}

void phsp_open_source(phsp_source_table& t, int& id, std::string_view name, int access,
                      int& result) {
  std::ostream& out = *t.out;
  // 1. Argument checks, before any slot is taken.
  if (name.data() == nullptr) {
    result = 105;
    id = -1;
    return;
  }
  if (access < PHSP_READ || access > PHSP_APPEND) {
    result = -99;
    id = -1;
    return;
  }
  if (name.size() >= static_cast<std::size_t>(MAX_NAME_LENGTH)) {
    result = -100;
    id = -1;
    return;
  }
  if (name.size() < 1) {
    result = -101;
    id = -1;
    return;
  }

  // 2. A slot: the first freed one, else a new one while fewer than 29 exist.
  if (t.count == 0) t.in_use.fill(0);
  int slot = -1;
  for (int i = 0; i < t.count; ++i) {
    if (t.in_use[i] == 0) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    if (t.count > MAX_SOURCE_ID) {
      result = -98;
      id = -1;
      return;
    }
    slot = t.count++;
  }
  t.in_use[slot] = 1;
  t.access[slot] = access;
  id = slot;

  // A failed open releases what it created; the result code tells why.
  auto fail = [&](int code) {
    result = code;
    id = -1;
    release_slot(t, slot);
  };

  // 3. to 5. The header and record objects; statistics start from zero.
  const std::string base = trimmed_name(name);
  t.headers[slot] = std::make_unique<phsp_header>();
  phsp_header& h = *t.headers[slot];
  t.records[slot] = std::make_unique<phsp_record>();
  phsp_record& rec = *t.records[slot];
  h.reset_statistics();

  // 6. Write: a new file pair.
  if (access == PHSP_WRITE) {
    const int code = open_new_pair(t, h, rec, base);
    if (code != 0) return fail(code);
    result = 1000;
    return;
  }

  // 7. and 8. Read and append: the header first.
  h.file = open_named(base, kHeaderExt, access == PHSP_READ ? "rb" : "r+b", h.path, out);
  if (h.file == nullptr) return fail(-96);
  if (h.load_header(out) != 0) return fail(-93);
  if (access == PHSP_READ) {
    rec.file = open_named(base, kRecordExt, "rb", rec.path, out);
    if (rec.file == nullptr) return fail(-94);
    if (rec.prepare_record(*t.err) != 0) return fail(-1);
    if (h.give_record_layout(rec, out) != 0) return fail(-91);
    result = h.iaea_index;
    return;
  }

  // Append: the record file must exist (it holds the particles the pair
  // continues); a record cut short at its end (a run stopped inside a
  // write) is removed, and the header's counts and statistics are those of
  // the whole records on file, which may be more (written after its last
  // rewrite) or fewer (the header was rewritten, the file lost records)
  // than the header counted. phsp_keep_records cuts them back further.
  // The header is rewritten for the whole records before the part record
  // is cut: a header that cannot be rewritten leaves both files as they
  // were.
  if (!file_name(base, kRecordExt, rec.path, out)) return fail(-94);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(rec.path, ec)) {
    const bool there = std::filesystem::exists(rec.path, ec);
    open_failed(out, rec.path, "a+b",
                there ? std::string("not a regular file") : platform::system_reason(ENOENT));
    return fail(-94);
  }
  if (h.file_type != 0) {
    // Mean energies back to running sums, so the statistics continue.
    for (int k = 1; k <= NUM_PARTICLE_TYPES; ++k) h.sum_energy[k] *= h.sum_weight[k];
  }
  rec.file = open_file(rec.path, "a+b", out);
  if (rec.file == nullptr) return fail(-94);
  if (rec.prepare_record(*t.err) != 0) return fail(-1);
  if (h.give_record_layout(rec, out) != 0) return fail(-91);
  if (h.file_type == 0) {
    const std::uintmax_t size = std::filesystem::file_size(rec.path, ec);
    if (ec) return fail(-94);
    const auto length = static_cast<std::uintmax_t>(h.record_length);
    const std::uintmax_t whole = size / length;
    if (whole > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()) ||
        !recount(h, rec, static_cast<std::int64_t>(whole), *t.err)) {
      return fail(-94);
    }
    if (whole * length != size) {
      if (const platform::WriteResult w = h.store_header(out); !w.ok()) {
        open_failed(out, h.path, "r+b", w.reason);
        return fail(-96);
      }
      std::filesystem::resize_file(rec.path, whole * length, ec);
      if (ec || std::fseek(rec.file, 0, SEEK_END) != 0) return fail(-94);
    }
  }
  result = h.iaea_index;
}

platform::WriteResult phsp_close_source(phsp_source_table& t, int id, int& result) {
  if (id > MAX_NUM_SOURCES - 1) {
    result = -98;
    return refused(t, id);
  }
  if (id < 0) {
    result = -97;
    return refused(t, id);
  }
  if (!t.is_open(id)) {
    result = -1;
    return refused(t, id);
  }
  phsp_header& h = *t.headers[id];
  phsp_record& rec = *t.records[id];
  platform::WriteResult written;
  if (t.access[id] != PHSP_READ) {
    // Records on disk before the header that counts them.
    written = rec.flush();
    written.keep_first(h.store_header(*t.out));
  }
  written.keep_first(h.close());
  written.keep_first(rec.close());
  release_slot(t, id);
  result = written.ok() ? 1 : -1;
  return written;
}

void phsp_release_source(phsp_source_table& t, int id, int& result) {
  if (t.is_open(id) && t.access[id] != PHSP_READ) {
    throw std::logic_error("phsp_release_source: source " + std::to_string(id) +
                           " was opened to write");
  }
  // Read only: the close writes nothing, and its result is all there is.
  static_cast<void>(phsp_close_source(t, id, result));
}

std::string phsp_file_name(std::string_view name, bool header) {
  return with_extension(trimmed_name(name), header ? kHeaderExt : kRecordExt);
}

void phsp_file_names(const phsp_source_table& t, int id, std::string& header, std::string& records) {
  const bool open = t.is_open(id);
  header = open ? t.headers[id]->path : std::string();
  records = open ? t.records[id]->path : std::string();
}

void phsp_count_particles(phsp_source_table& t, int id, int type, std::int64_t& count) {
  if (!t.is_open(id)) {
    count = -1;
    return;
  }
  const phsp_header& h = *t.headers[id];
  if (h.file_type == 1) {
    count = std::numeric_limits<std::int64_t>::max();
  } else if (type < 0) {
    count = h.particles;
  } else if (type >= 1 && type <= NUM_PARTICLE_TYPES) {
    count = h.type_count[type];
  } else {
    count = 0;
  }
}

void phsp_max_energy(phsp_source_table& t, int id, float& energy) {
  if (!t.is_open(id) || t.headers[id]->file_type == 1) {
    energy = -1.0f;
    return;
  }
  const phsp_header& h = *t.headers[id];
  double e = 0.0;
  for (int k = 1; k <= NUM_PARTICLE_TYPES; ++k) e = std::max(e, h.max_energy[k]);
  energy = static_cast<float>(e);
}

void phsp_type_max_energy(phsp_source_table& t, int id, int type, float& energy) {
  if (!t.is_open(id) || t.headers[id]->file_type == 1 || type < 1 || type > NUM_PARTICLE_TYPES) {
    energy = -1.0f;
    return;
  }
  energy = static_cast<float>(t.headers[id]->max_energy[type]);
}

void phsp_get_extra_counts(phsp_source_table& t, int id, int& n_extra_float, int& n_extra_long) {
  if (!t.is_open(id)) {
    n_extra_float = -1;
    n_extra_long = -1;
    return;
  }
  n_extra_float = t.headers[id]->n_extra_float;
  n_extra_long = t.headers[id]->n_extra_long;
}

void phsp_set_extra_counts(phsp_source_table& t, int id, int n_extra_float, int n_extra_long) {
  if (!t.is_open(id)) return;
  phsp_header& h = *t.headers[id];
  h.n_extra_float = n_extra_float;
  h.n_extra_long = n_extra_long;
  h.give_record_layout(*t.records[id], *t.out);
}

void phsp_set_extralong_kind(phsp_source_table& t, int id, int index, int& kind) {
  if (!t.is_open(id)) {
    kind = -1;
  } else if (index < 0 || index >= NUM_EXTRA_LONG) {
    kind = -2;
  } else if (kind < 0 || kind > 3) {
    kind = -3;
  } else {
    t.headers[id]->extralong_kind[index] = kind;
  }
}

void phsp_set_extrafloat_kind(phsp_source_table& t, int id, int index, int& kind) {
  if (!t.is_open(id)) {
    kind = -1;
  } else if (index < 0 || index >= NUM_EXTRA_FLOAT) {
    kind = -2;
  } else if (kind < 0 || kind > 3) {
    kind = -3;
  } else {
    t.headers[id]->extrafloat_kind[index] = kind;
  }
}

void phsp_get_extra_kinds(phsp_source_table& t, int id, int& result,
                          std::array<int, NUM_EXTRA_LONG>& long_kinds,
                          std::array<int, NUM_EXTRA_FLOAT>& float_kinds) {
  if (!t.is_open(id)) {
    result = -1;
    return;
  }
  const phsp_header& h = *t.headers[id];
  for (int i = 0; i < std::min(h.n_extra_long, NUM_EXTRA_LONG); ++i) long_kinds[i] = h.extralong_kind[i];
  for (int i = 0; i < std::min(h.n_extra_float, NUM_EXTRA_FLOAT); ++i)
    float_kinds[i] = h.extrafloat_kind[i];
  result = 1;
}

void phsp_set_constant(phsp_source_table& t, int id, int index, float& value) {
  if (!t.is_open(id)) {
    value = -1.0f;
    return;
  }
  if (index < 0 || index >= NUM_VARIABLES) {
    value = -2.0f;
    return;
  }
  phsp_header& h = *t.headers[id];
  h.stored[index] = 0;
  h.constant[index] = value;
  h.give_record_layout(*t.records[id], *t.out);
}

void phsp_get_constant(phsp_source_table& t, int id, int index, float& value, int& result) {
  if (!t.is_open(id)) {
    result = -1;
  } else if (index < 0 || index >= NUM_VARIABLES) {
    result = -2;
  } else if (t.headers[id]->stored[index] >= 1) {
    result = -3;
  } else {
    value = t.headers[id]->constant[index];
    result = 0;
  }
}

void phsp_histories_read(phsp_source_table& t, int id, std::int64_t& count) {
  count = t.is_open(id) ? t.headers[id]->histories_read : -1;
}

void phsp_get_orig_histories(phsp_source_table& t, int id, std::int64_t& count) {
  count = t.is_open(id) ? t.headers[id]->orig_histories : -1;
}

void phsp_set_orig_histories(phsp_source_table& t, int id, std::int64_t& count) {
  if (!t.is_open(id)) {
    count = -1;
    return;
  }
  t.headers[id]->orig_histories = count;
}

void phsp_seek_chunk(phsp_source_table& t, int id, int /*unused*/, int q, int n, int& result) {
  if (!t.is_open(id)) {
    result = -1;
    return;
  }
  if (n <= 0) {
    result = -2;
    return;
  }
  if (q < 1 || q > n) {
    result = -3;
    return;
  }
  const phsp_header& h = *t.headers[id];
  if (h.file_type == 1) {
    result = 0;
    return;
  }
  std::int64_t a = 0, offset = 0;
  const bool ok = mul64(q - 1, h.record_length, a) && mul64(a, h.particles / n, offset) &&
                  seek_to(t.records[id]->file, offset);
  result = ok ? 0 : -1;
}

void phsp_seek_record(phsp_source_table& t, int id, std::int64_t r, int& result) {
  if (!t.is_open(id)) {
    result = -1;
    return;
  }
  const phsp_header& h = *t.headers[id];
  if (r <= 0) {
    result = -2;
    return;
  }
  if (r - 1 > h.particles) {
    result = -3;
    return;
  }
  std::int64_t offset = 0;
  const bool ok = mul64(r - 1, h.record_length, offset) && seek_to(t.records[id]->file, offset);
  result = ok ? 0 : -1;
}

void phsp_check_size(phsp_source_table& t, int id, int& result) {
  if (!t.is_open(id)) {
    result = -1;
    return;
  }
  const phsp_header& h = *t.headers[id];
  phsp_record& rec = *t.records[id];
  // Written records reach the file before it is measured; the size comes
  // from the file system, so the read position does not move.
  if (t.access[id] != PHSP_READ) std::fflush(rec.file);
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(rec.path, ec);
  if (ec) size = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, " phsp size = %llu\n", static_cast<unsigned long long>(size));
  *t.out << buf;
  const bool size_ok = h.checksum >= 0 && size == static_cast<std::uintmax_t>(h.checksum);
  const bool order_ok = h.byte_order == phsp_header::host_byte_order(*t.out);
  result = size_ok ? (order_ok ? 0 : -4) : (order_ok ? -3 : -5);
}

void phsp_get_file_facts(const phsp_source_table& t, int id, phsp_file_facts& facts, int& result) {
  if (!t.is_open(id)) {
    result = -1;
    return;
  }
  const phsp_header& h = *t.headers[id];
  const phsp_record& rec = *t.records[id];
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(rec.path, ec);
  facts.file_bytes =
      ec || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())
          ? -1
          : static_cast<std::int64_t>(size);
  facts.checksum = h.checksum;
  facts.record_length = h.record_length;
  facts.particles = h.particles;
  facts.file_type = h.file_type;
  facts.at_end = rec.file != nullptr && std::feof(rec.file) != 0;
  facts.particle_statistics = h.particle_statistics;
  result = 0;
}

void phsp_read_next(phsp_source_table& t, int id, int& mark, int& type, float& E, float& weight,
                    float& x, float& y, float& z, float& u, float& v, float& w,
                    extra_floats& ef, extra_longs& el) {
  if (!t.is_open(id)) {
    mark = -1;
    return;
  }
  phsp_header& h = *t.headers[id];
  phsp_record& rec = *t.records[id];
  // The end is seen only after a failed read; the call after it rewinds.
  if (std::feof(rec.file)) {
    mark = -2;
    std::rewind(rec.file);
    return;
  }
  if (rec.read_particle(*t.err) < 0) {
    mark = -1;
    return;
  }
  mark = rec.new_history > 0 ? 1 : 0;
  for (int i = 0; i < rec.n_extra_long; ++i) {
    // -1 and -2 are the failure marks: a negative increment (a damaged
    // record, which the caller refuses) must not read as one.
    if (h.extralong_kind[i] == 1 && rec.extralong[i] >= 0) {
      mark = rec.extralong[i];
      rec.new_history = mark;
    }
  }
  type = rec.type;
  E = rec.E;
  // A variable that is not stored holds the header's constant in the record.
  x = rec.value[VAR_X];
  y = rec.value[VAR_Y];
  z = rec.value[VAR_Z];
  u = rec.value[VAR_U];
  v = rec.value[VAR_V];
  w = rec.value[VAR_W];
  weight = rec.value[VAR_WEIGHT];
  for (int i = 0; i < rec.n_extra_float; ++i) ef[i] = rec.extrafloat[i];
  for (int i = 0; i < rec.n_extra_long; ++i) el[i] = rec.extralong[i];
  // A source opened for reading keeps the counts and statistics its header
  // declares (PARTICLES bounds the seeks and is what count_particles
  // reports); only the histories met are counted.
  if (t.access[id] == PHSP_READ) {
    if (rec.new_history > 0) h.histories_read += rec.new_history;
  } else {
    h.add_to_statistics(rec);
  }
}

platform::WriteResult phsp_write_next(phsp_source_table& t, int id, int& mark, std::int16_t type,
                                      float E, float weight, float x, float y, float z, float u,
                                      float v, float w, const extra_floats& ef,
                                      const extra_longs& el) {
  if (!t.is_open(id)) {
    mark = -1;
    return refused(t, id);
  }
  phsp_header& h = *t.headers[id];
  phsp_record& rec = *t.records[id];
  rec.new_history = mark > 0 ? mark : 0;
  rec.type = type;
  rec.E = E;
  const float in[NUM_VARIABLES] = {x, y, z, u, v, w, weight};
  for (int k = 0; k < NUM_VARIABLES; ++k) {
    if (rec.stored[k] >= 1) rec.value[k] = in[k];
  }
  for (int i = 0; i < std::min(rec.n_extra_float, NUM_EXTRA_FLOAT); ++i) rec.extrafloat[i] = ef[i];
  for (int i = 0; i < std::min(rec.n_extra_long, NUM_EXTRA_LONG); ++i) rec.extralong[i] = el[i];
  platform::WriteResult written = rec.write_particle(*t.err);
  if (!written.ok()) {
    mark = -1;
    return written;
  }
  h.add_to_statistics(rec);
  return written;
}

void phsp_show_header(phsp_source_table& t, int id, int& result) {
  if (!t.is_open(id)) {
    result = -1;
    return;
  }
  t.headers[id]->show_header(*t.out);
  result = 1;
}

void phsp_clone_header(phsp_source_table& t, int source, int target, int& result) {
  if (!t.is_open(source) || !t.is_open(target)) {
    result = -1;
    return;
  }
  const phsp_header& s = *t.headers[source];
  phsp_header& d = *t.headers[target];
  d.checksum = s.checksum;
  d.record_length = s.record_length;
  d.byte_order = s.byte_order;
  d.coordinate_system = s.coordinate_system;
  if (s.file_type != 1) {
    d.orig_histories = s.orig_histories;
    d.machine_type = s.machine_type;
    d.mc_code_version = s.mc_code_version;
    d.photon_energy_cutoff = s.photon_energy_cutoff;
    d.particle_energy_cutoff = s.particle_energy_cutoff;
    d.text = s.text;  // TRANSPORT_PARAMETERS .. LINK_VALIDATION and ADDITIONAL_NOTES
  }
  result = 1;
}

platform::WriteResult phsp_store_layout(phsp_source_table& t, int id) {
  if (!t.is_open(id) || t.access[id] != PHSP_WRITE || t.headers[id]->particles != 0) {
    return refused(t, id);
  }
  return t.headers[id]->store_first_header(*t.out);
}

platform::WriteResult phsp_keep_records(phsp_source_table& t, int id, std::int64_t count,
                                        int& result) {
  if (!t.is_open(id) || t.access[id] == PHSP_READ) {
    result = -1;
    return refused(t, id);
  }
  phsp_header& h = *t.headers[id];
  phsp_record& rec = *t.records[id];
  if (count < 0 || count > h.particles) {
    result = count < 0 ? -2 : -3;
    return refused(t, id);
  }
  const bool cut = count < h.particles;
  std::int64_t bytes = 0;
  result = -1;
  if (!mul64(count, h.record_length, bytes)) return platform::WriteResult::failed(rec.path, 0);
  if (platform::WriteResult flushed = rec.flush(); !flushed.ok()) return flushed;
  errno = 0;
  if (cut && !recount(h, rec, count, *t.err)) return platform::WriteResult::failed(rec.path, errno);
  // The header first: until the records are cut it counts fewer than the
  // file holds, never records that are not there.
  if (platform::WriteResult stored = h.store_header(*t.out); !stored.ok()) return stored;
  if (cut) {
    std::error_code ec;
    std::filesystem::resize_file(rec.path, static_cast<std::uintmax_t>(bytes), ec);
    if (ec) return platform::WriteResult::failed(rec.path, ec.value());
    errno = 0;
    if (std::fseek(rec.file, 0, SEEK_END) != 0) {
      return platform::WriteResult::failed(rec.path, errno);
    }
  }
  result = 1;
  return {};
}

platform::WriteResult phsp_flush_records(phsp_source_table& t, int id) {
  if (!t.is_open(id) || t.access[id] == PHSP_READ) return refused(t, id);
  return t.records[id]->flush();
}

platform::WriteResult phsp_flush_header(phsp_source_table& t, int id) {
  // A source opened for reading keeps its header file as it is.
  if (!t.is_open(id) || t.access[id] == PHSP_READ) return refused(t, id);
  // The records first, so the header never counts particles not on disk.
  platform::WriteResult written = t.records[id]->flush();
  written.keep_first(t.headers[id]->store_header(*t.out));
  return written;
}

}  // namespace phasespace
