/*
 * Builds a host directory from a HostLayout, and reads, edits and compares the player records in
 * it. One table of field names, offsets and widths drives encoding, decoding, setting by name and
 * comparing, and small helpers tie its names to the members of Player. Data goes out from the
 * layout through EncodePlayer and WriteBytes to the files, and comes back through ReadBytes,
 * RecordAt and DecodePlayer. A failed write is reported as false or as an error text, while the
 * two scope classes at the end undo their directory changes when destroyed.
 */
#include "tools/hostfix/host_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace hostfix {

namespace fs = std::filesystem;

// The table is built on the first call and lives until the program ends, so the pointers FindField
// returns stay valid. A text's width counts its length byte: the name's 72 bytes hold at most 71
// characters.
const std::vector<FieldInfo>& PlayerFields() {
  static const std::vector<FieldInfo> fields{
      {"name", 0, 72, FieldType::kText},      {"hp", 72, 2, FieldType::kInt16},
      {"hpmax", 78, 2, FieldType::kInt16},    {"gold", 109, 4, FieldType::kInt32},
      {"defense", 117, 2, FieldType::kInt16}, {"strength", 119, 2, FieldType::kInt16},
      {"charm", 121, 2, FieldType::kInt16},   {"level", 127, 2, FieldType::kInt16},
      {"armour", 131, 27, FieldType::kText},  {"exp", 158, 4, FieldType::kInt32},
      {"sex", 162, 1, FieldType::kInt8},      {"status", 170, 1, FieldType::kInt8},
      {"horse", 180, 2, FieldType::kInt16},   {"kids", 210, 2, FieldType::kInt16},
  };
  return fields;
}

const FieldInfo* FindField(const std::string& name) {
  for (const FieldInfo& f : PlayerFields())
    if (name == f.name) return &f;
  return nullptr;
}

// The sum modulo 127 is 0 to 126, so a filler lies between 0x80 and 0xFE. One step in offset moves
// it by 37 modulo 127, which is never 0, hence neighbours differ. Record 3, offset 20 gives 773 %
// 127 = 11, so 0x8B.
uint8_t FillerByte(int record, int offset) {
  return static_cast<uint8_t>(0x80 + (offset * 37 + record * 11) % 127);
}

namespace {

// The members of Player, by field name.
int64_t GetInt(const Player& p, const std::string& name) {
  // A number field added to PlayerFields needs a line here and in SetInt; without them it would be
  // encoded as 0 and dropped on decoding.
  if (name == "hp") return p.hit_points;
  if (name == "hpmax") return p.hit_points_max;
  if (name == "gold") return p.gold;
  if (name == "defense") return p.defense;
  if (name == "strength") return p.strength;
  if (name == "charm") return p.charm;
  if (name == "level") return p.level;
  if (name == "exp") return p.experience;
  if (name == "sex") return p.sex;
  if (name == "status") return p.status;
  if (name == "horse") return p.horse;
  if (name == "kids") return p.kids;
  return 0;
}

void SetInt(Player& p, const std::string& name, int64_t v) {
  if (name == "hp") p.hit_points = static_cast<int16_t>(v);
  if (name == "hpmax") p.hit_points_max = static_cast<int16_t>(v);
  if (name == "gold") p.gold = static_cast<int32_t>(v);
  if (name == "defense") p.defense = static_cast<int16_t>(v);
  if (name == "strength") p.strength = static_cast<int16_t>(v);
  if (name == "charm") p.charm = static_cast<int16_t>(v);
  if (name == "level") p.level = static_cast<int16_t>(v);
  if (name == "exp") p.experience = static_cast<int32_t>(v);
  if (name == "sex") p.sex = static_cast<uint8_t>(v);
  if (name == "status") p.status = static_cast<uint8_t>(v);
  if (name == "horse") p.horse = static_cast<int16_t>(v);
  if (name == "kids") p.kids = static_cast<int16_t>(v);
}

// A null result is how the callers tell a number field from a text, so a new text field must be
// listed here as well as in the table.
std::string* TextMember(Player& p, const std::string& name) {
  if (name == "name") return &p.name;
  if (name == "armour") return &p.armour;
  return nullptr;
}

// Goes from the highest byte down, so the byte at `offset` ends up lowest. The cast on return sets
// the sign: one byte is unsigned, two and four are signed, so 62 FF FF FF reads as -158.
int64_t ReadLe(const std::vector<uint8_t>& r, int offset, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | r[offset + i];
  switch (width) {
    case 1:
      return static_cast<uint8_t>(v);
    case 2:
      return static_cast<int16_t>(v);
    default:
      return static_cast<int32_t>(v);
  }
}

// The shift works on the unsigned form, so a negative value gives its two's complement bytes,
// lowest first.
void WriteLe(std::vector<uint8_t>& r, int offset, int width, int64_t v) {
  for (int i = 0; i < width; ++i)
    r[offset + i] = static_cast<uint8_t>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

// The length byte is limited to the field's room, because in a record of fillers it is 0x80 or
// more and would otherwise run past the field: a name stops at 71 characters.
std::string TextAt(const std::vector<uint8_t>& r, const FieldInfo& f) {
  int len = std::min<int>(r[f.offset], f.width - 1);
  return std::string(reinterpret_cast<const char*>(r.data()) + f.offset + 1, len);
}

// The number of bytes of a field that its value occupies in this record.
int UsedBytes(const std::vector<uint8_t>& r, const FieldInfo& f) {
  if (f.type != FieldType::kText) return f.width;
  return 1 + std::min<int>(r[f.offset], f.width - 1);
}

// Takes the whole string or nothing: "5x" stops at the x and is refused. The empty string is
// tested first because strtoll would leave `end` on its terminator and pass it as 0. errno is
// cleared since strtoll sets it only on overflow.
bool ParseNumber(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  out = v;
  return true;
}

std::string Hex(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace

// Leaves `p` unchanged when it returns false.
bool SetPlayerField(Player& p, const std::string& field, const std::string& value) {
  const FieldInfo* f = FindField(field);
  if (f == nullptr) return false;
  if (std::string* text = TextMember(p, field)) {
    // A text too long for its field is refused here, whereas EncodePlayer cuts it.
    if (static_cast<int>(value.size()) > f->width - 1) return false;
    *text = value;
    return true;
  }
  int64_t v = 0;
  if (!ParseNumber(value, v)) return false;
  SetInt(p, field, v);
  return true;
}

// `record` only picks the fillers; p.index is not looked at, so the caller must place the record
// itself.
std::vector<uint8_t> EncodePlayer(const Player& p, int record) {
  std::vector<uint8_t> r(kRecordSize);
  // The fillers go in first, so the room behind a short text keeps them and ComparePlayerFiles can
  // report a change there.
  for (int i = 0; i < kRecordSize; ++i) r[i] = FillerByte(record, i);
  // TextMember needs a Player it may change, hence the copy.
  Player copy = p;
  for (const FieldInfo& f : PlayerFields()) {
    if (std::string* text = TextMember(copy, f.name)) {
      std::string t = text->substr(0, f.width - 1);
      r[f.offset] = static_cast<uint8_t>(t.size());
      std::memcpy(r.data() + f.offset + 1, t.data(), t.size());
    } else {
      WriteLe(r, f.offset, f.width, GetInt(p, f.name));
    }
  }
  return r;
}

// A record shorter than 236 bytes gives a Player with its default values and the given index, not
// an error.
Player DecodePlayer(const std::vector<uint8_t>& record, int index) {
  Player p;
  p.index = index;
  if (record.size() < static_cast<size_t>(kRecordSize)) return p;
  for (const FieldInfo& f : PlayerFields()) {
    if (std::string* text = TextMember(p, f.name))
      *text = TextAt(record, f);
    else
      SetInt(p, f.name, ReadLe(record, f.offset, f.width));
  }
  return p;
}

// The size test asks for the whole record: index 3 needs 4 * 236 = 944 bytes.
std::vector<uint8_t> RecordAt(const std::vector<uint8_t>& file, int index) {
  if (index < 0 || file.size() < static_cast<size_t>(index + 1) * kRecordSize) return {};
  return std::vector<uint8_t>(file.begin() + index * kRecordSize,
                              file.begin() + (index + 1) * kRecordSize);
}

std::vector<std::string> DefaultNodeLines() {
  return {
      "; Node configuration of the stand-in host",
      "BBSNAME The Stand-In BBS",
      "SYSOPFIRST Test",
      "SYSOPLAST Sysop",
      "BBSTYPE LOCAL",
      "BBSDROP C:\\BBS\\",
      "COMPORT 0",
      "STATUS ON",
      "COLOR",
  };
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing before the test flushes the buffer, so a write that fails only at that point also
  // returns false.
  out.close();
  return static_cast<bool>(out);
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at LF and drops one CR before it, so blank lines are kept as empty strings. A last line
// without LF counts too, but an empty rest after the final LF does not.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = static_cast<char>(b[i]);
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Stops at the first failure and leaves the files written so far. TIME.DAT and LOGNOW.TXT have no
// switch and are written on every successful call.
std::string WriteHostDir(const std::string& dir, const HostLayout& layout) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir + ": " + ec.message();
  const std::string base = dir + "/";
  const std::string node = std::to_string(layout.node);

  if (layout.write_node_file &&
      !WriteLines(base + "NODE" + node + ".DAT",
                  layout.node_lines.empty() ? DefaultNodeLines() : layout.node_lines))
    return "cannot write NODE" + node + ".DAT";

  if (layout.write_info) {
    std::vector<std::string> info;
    if (layout.info_lines) {
      info = *layout.info_lines;
    } else {
      // The order is the format, as each value is found by its line number. These 11 lines and the
      // default tail of three make 14.
      info = {std::to_string(layout.player_index),
              std::to_string(layout.graphics),
              layout.rip_line,
              layout.fairy ? "FAIRY YES" : "FAIRY NO",
              std::to_string(layout.time_left),
              layout.line6,
              layout.first_name,
              layout.last_name,
              std::to_string(layout.com_port),
              std::to_string(layout.baud),
              std::to_string(layout.locked_baud)};
      info.insert(info.end(), layout.info_tail.begin(), layout.info_tail.end());
    }
    if (!WriteLines(base + "INFO." + node, info)) return "cannot write INFO." + node;
  }

  if (layout.write_players) {
    int count = layout.records;
    // The file reaches at least to the highest index: a player at 3 with `records` 0 gives four
    // records, with `records` 6 it gives six.
    for (const Player& p : layout.players) count = std::max(count, p.index + 1);
    std::vector<uint8_t> file;
    for (int r = 0; r < count; ++r) {
      std::vector<uint8_t> rec(kRecordSize);
      for (int i = 0; i < kRecordSize; ++i) rec[i] = FillerByte(r, i);
      // Players are placed by index, not by list order. A record without a player stays all
      // filler, and of two players with the same index the later one wins.
      for (const Player& p : layout.players)
        if (p.index == r) rec = EncodePlayer(p, r);
      file.insert(file.end(), rec.begin(), rec.end());
    }
    if (!WriteBytes(base + "PLAYER.DAT", file)) return "cannot write PLAYER.DAT";
  }

  if (!WriteLines(base + "TIME.DAT", layout.time_lines
                                         ? *layout.time_lines
                                         : std::vector<std::string>{std::to_string(layout.day)}))
    return "cannot write TIME.DAT";
  if (!WriteLines(base + "LOGNOW.TXT", layout.news)) return "cannot write LOGNOW.TXT";
  if (layout.write_varn_exe) {
    // The two signature bytes of a DOS program and 62 fillers, 64 bytes in all.
    std::vector<uint8_t> exe{'M', 'Z'};
    for (int i = 0; i < 62; ++i) exe.push_back(FillerByte(0, i));
    if (!WriteBytes(base + "VARN.EXE", exe)) return "cannot write VARN.EXE";
  }
  return {};
}

// Lists a length difference first, then for each record its changed fields in table order,
// followed by its changed unnamed bytes.
std::vector<Difference> ComparePlayerFiles(const std::vector<uint8_t>& a,
                                           const std::vector<uint8_t>& b) {
  std::vector<Difference> out;
  if (a.size() != b.size())
    out.push_back({-1, "length", std::to_string(a.size()), std::to_string(b.size())});
  // Only whole records present in both images are compared; of the rest, just the length is
  // reported.
  const size_t records = std::min(a.size(), b.size()) / kRecordSize;
  for (size_t r = 0; r < records; ++r) {
    std::vector<uint8_t> ra(a.begin() + r * kRecordSize, a.begin() + (r + 1) * kRecordSize);
    std::vector<uint8_t> rb(b.begin() + r * kRecordSize, b.begin() + (r + 1) * kRecordSize);
    std::vector<bool> named(kRecordSize, false);
    for (const FieldInfo& f : PlayerFields()) {
      std::string va, vb;
      if (f.type == FieldType::kText) {
        va = "\"" + TextAt(ra, f) + "\"";
        vb = "\"" + TextAt(rb, f) + "\"";
      } else {
        va = std::to_string(ReadLe(ra, f.offset, f.width));
        vb = std::to_string(ReadLe(rb, f.offset, f.width));
      }
      if (va != vb) out.push_back({static_cast<int>(r), f.name, va, vb});
      // The longer of the two values decides which bytes belong to the field. When a name grows
      // from 8 to 9 characters, bytes 0 to 9 count as the name, and byte 9 is not reported again
      // as a stray.
      const int used = std::max(UsedBytes(ra, f), UsedBytes(rb, f));
      for (int i = 0; i < used; ++i) named[f.offset + i] = true;
    }
    for (int i = 0; i < kRecordSize; ++i)
      if (!named[i] && ra[i] != rb[i])
        out.push_back({static_cast<int>(r), "byte " + std::to_string(i), Hex(ra[i]), Hex(rb[i])});
  }
  return out;
}

std::string DescribeDifference(const Difference& d) {
  if (d.record < 0) return "file length " + d.before + " -> " + d.after;
  return "record " + std::to_string(d.record) + ": " + d.what + " " + d.before + " -> " + d.after;
}

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "quorvin-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

// The current directory belongs to the whole process, so relative paths in other threads change as
// well. A directory that cannot be entered throws from here.
ScopedCwd::ScopedCwd(const std::string& dir) {
  old_ = fs::current_path().string();
  fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

}  // namespace hostfix
