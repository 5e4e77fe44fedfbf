#include "phasespace/iaea_record.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace phasespace {

namespace {

// The variables written in a record, in file order (w is never written).
constexpr std::array<int, 6> kWritten = {VAR_X, VAR_Y, VAR_Z, VAR_U, VAR_V, VAR_WEIGHT};

bool counts_fit(const phsp_record& r) {
  return r.n_extra_float <= NUM_EXTRA_FLOAT && r.n_extra_long <= NUM_EXTRA_LONG;
}

int extra_floats(const phsp_record& r) { return r.n_extra_float > 0 ? r.n_extra_float : 0; }
int extra_longs(const phsp_record& r) { return r.n_extra_long > 0 ? r.n_extra_long : 0; }

// Writes the message of a failed read and returns -1. errno stays as the
// failed call set it, so that the caller can name the system's reason:
// writing the message may change it (a channel clears it before a write).
int read_failed(std::ostream& err, const char* message) {
  const int e = errno;
  err << message;
  errno = e;
  return -1;
}

}  // namespace

platform::WriteResult close_file(std::FILE*& file, const std::string& path) {
  if (file == nullptr) return {};
  errno = 0;
  const int rc = std::fclose(file);
  file = nullptr;
  return rc == 0 ? platform::WriteResult{} : platform::WriteResult::failed(path, errno);
}

platform::WriteResult phsp_record::close() { return close_file(file, path); }

platform::WriteResult phsp_record::flush() {
  errno = 0;
  if (file != nullptr && std::fflush(file) != 0) return platform::WriteResult::failed(path, errno);
  return {};
}

int phsp_record::prepare_record(std::ostream& err) {
  if (file == nullptr) {
    err << "\n ERROR: Failed to open Phase Space file \n";
    return -1;
  }
  stored.fill(1);
  n_extra_long = 1;
  n_extra_float = 0;
  return 0;
}

int phsp_record::record_length() const {
  // In 64 bits: a declared count near the 32-bit limit must not overflow.
  std::int64_t reals = 1 + static_cast<std::int64_t>(extra_floats(*this));
  for (int v : kWritten) {
    if (stored[v] >= 1) ++reals;
  }
  const std::int64_t n = 1 + 4 * reals + 4 * static_cast<std::int64_t>(extra_longs(*this));
  return n > std::numeric_limits<std::int32_t>::max() ? -1 : static_cast<int>(n);
}

int phsp_record::read_particle(std::ostream& err) {
  // Checked before anything is read, so a refused read does not move the file.
  if (!counts_fit(*this)) {
    return read_failed(err,
                       "\n ERROR: read_particle: more than 10 extra floats or longs declared\n");
  }
  signed char t = 0;
  if (file == nullptr || std::fread(&t, 1, 1, file) != 1) {
    return read_failed(err, "\n ERROR: read_particle: Failed to read particle type\n");
  }
  const float sign = t < 0 ? -1.0f : 1.0f;
  type = static_cast<std::int16_t>(t < 0 ? -t : t);
  std::array<float, 1 + 6 + NUM_EXTRA_FLOAT> buf{};
  std::size_t n = 1 + static_cast<std::size_t>(extra_floats(*this));
  for (int v : kWritten) {
    if (stored[v] >= 1) ++n;
  }
  if (std::fread(buf.data(), sizeof(float), n, file) != n) {
    return read_failed(err, "\n ERROR: read_particle: Failed to read FLOATs \n");
  }
  // The sign bit marks a new history (a zero energy written negated reads -0).
  new_history = std::signbit(buf[0]) ? 1 : 0;
  E = std::fabs(buf[0]);
  std::size_t k = 1;
  for (int v : kWritten) {
    if (stored[v] >= 1) value[v] = buf[k++];
  }
  for (int i = 0; i < extra_floats(*this); ++i) extrafloat[i] = buf[k++];

  if (stored[VAR_W] >= 1) {
    float& u = value[VAR_U];
    float& v = value[VAR_V];
    const float s = u * u + v * v;
    if (s <= 1.0f) {
      value[VAR_W] = sign * std::sqrt(1.0f - s);
    } else if (s <= 1.0f + kDirectionRounding) {
      // Rounding pushed u, v off the unit circle: renormalise them.
      const float r = std::sqrt(s);
      value[VAR_W] = 0.0f;
      u /= r;
      v /= r;
    } else {
      // Beyond rounding (or not a number): a damaged record, not a
      // direction. u, v stay as read and w has no value.
      value[VAR_W] = std::numeric_limits<float>::quiet_NaN();
    }
  }

  const std::size_t nl = static_cast<std::size_t>(extra_longs(*this));
  if (nl > 0 && std::fread(extralong.data(), sizeof(std::int32_t), nl, file) != nl) {
    return read_failed(err, "\n ERROR: read_particle: Failed to read LONGS\n");
  }
  return static_cast<int>(1 + 4 * n + 4 * nl);
}

platform::WriteResult phsp_record::write_particle(std::ostream& err) {
  // The reason is taken before the message is written, which may change errno.
  auto failed = [&](const char* message, int e) {
    platform::WriteResult failure = platform::WriteResult::failed(path, e);
    err << message;
    return failure;
  };
  if (!counts_fit(*this)) {
    return failed("\n ERROR: write_particle: more than 10 extra floats or longs declared\n", 0);
  }
  const signed char t = static_cast<signed char>(value[VAR_W] < 0.0f ? -type : type);
  errno = 0;
  if (file == nullptr || std::fwrite(&t, 1, 1, file) != 1) {
    return failed("\n ERROR: write_particle: Failed to write particle type\n", errno);
  }
  std::array<float, 1 + 6 + NUM_EXTRA_FLOAT> buf{};
  std::size_t n = 0;
  buf[n++] = new_history > 0 ? -E : E;
  for (int v : kWritten) {
    if (stored[v] >= 1) buf[n++] = value[v];
  }
  for (int i = 0; i < extra_floats(*this); ++i) buf[n++] = extrafloat[i];
  if (std::fwrite(buf.data(), sizeof(float), n, file) != n) {
    return failed("\n ERROR: write_particle: Failed to write FLOAT phsp data\n", errno);
  }
  const std::size_t nl = static_cast<std::size_t>(extra_longs(*this));
  if (nl > 0 && std::fwrite(extralong.data(), sizeof(std::int32_t), nl, file) != nl) {
    return failed("\n ERROR: write_particle: Failed to write LONG phsp data\n", errno);
  }
  return {};
}

}  // namespace phasespace
