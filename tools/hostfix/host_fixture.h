// A stand-in host directory for tests, the demo and the end-to-end tools:
// NODE<n>.DAT, INFO.<n>, PLAYER.DAT with chosen players at chosen indices,
// TIME.DAT, LOGNOW.TXT and VARN.EXE, and a field-by-field comparison of two
// PLAYER.DAT files.
//
// The player record layout is written here from the host's record
// description on its own, so it checks the module's reader independently.
// Every byte of a fixture record that no field names holds FillerByte(), so
// a test can prove that nothing else changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostfix {

constexpr int kRecordSize = 236;

// One field of the player record.
enum class FieldType { kText, kInt8, kInt16, kInt32 };
struct FieldInfo {
  const char* name;
  int offset;
  int width;  // bytes the field may occupy (a text: length byte + room)
  FieldType type;
};
// The named fields, in offset order.
const std::vector<FieldInfo>& PlayerFields();
const FieldInfo* FindField(const std::string& name);

// The filler of byte `offset` of record `record`: never 0, and different
// from its neighbours, so a moved or rewritten byte shows.
uint8_t FillerByte(int record, int offset);

struct Player {
  int index = 0;
  std::string name = "Tester";  // may hold colour codes
  int16_t hit_points = 20;
  int16_t hit_points_max = 20;
  int32_t gold = 100;
  int16_t defense = 3;
  int16_t strength = 4;
  int16_t charm = 10;
  int16_t level = 1;
  std::string armour = "Leather";
  int32_t experience = 50;
  uint8_t sex = 0;     // 5 = female
  uint8_t status = 1;  // the byte the module clears on write-back
  int16_t horse = 0;
  int16_t kids = 0;
};

// Sets a field of `p` by its name in PlayerFields ("gold", "sex"...);
// false for an unknown name or a value that is not a number.
bool SetPlayerField(Player& p, const std::string& field, const std::string& value);

// A 236-byte record: fillers everywhere, then the player's fields.
std::vector<uint8_t> EncodePlayer(const Player& p, int record);
// The player's fields read back from a record.
Player DecodePlayer(const std::vector<uint8_t>& record, int index);

// Record `index` of a PLAYER.DAT image; empty when the image is too short.
std::vector<uint8_t> RecordAt(const std::vector<uint8_t>& file, int index);

struct HostLayout {
  int node = 1;
  // NODE<n>.DAT lines (CR LF added); empty keeps the default lines.
  std::vector<std::string> node_lines;
  bool write_node_file = true;

  // INFO.<n>
  bool write_info = true;
  int player_index = 0;
  int graphics = 3;
  std::string rip_line = "RIP NO";
  bool fairy = false;
  int time_left = 60;
  std::string line6 = "";
  std::string first_name = "Test";
  std::string last_name = "Caller";
  int com_port = 0;
  int32_t baud = 38400;
  int32_t locked_baud = 0;
  std::vector<std::string> info_tail{"", "", ""};  // lines 12..14
  // Replaces the whole INFO.<n> content when set (lines without CR LF).
  std::optional<std::vector<std::string>> info_lines;

  // PLAYER.DAT: the players, and at least this many records in all.
  std::vector<Player> players;
  int records = 0;
  bool write_players = true;

  int32_t day = 100;  // TIME.DAT
  // Replaces the TIME.DAT content when set (for a file without a number).
  std::optional<std::vector<std::string>> time_lines;
  std::vector<std::string> news;  // LOGNOW.TXT lines
  bool write_varn_exe = true;
};

// The default NODE<n>.DAT lines of a local node.
std::vector<std::string> DefaultNodeLines();

// Writes the host files of `layout` into `dir` (created when missing).
// Returns an error text, empty on success.
std::string WriteHostDir(const std::string& dir, const HostLayout& layout);

// Writes lines to a file, each ended by CR LF. Returns false on failure.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
// The file's lines without their line ends.
std::vector<std::string> ReadLines(const std::string& path);

// One difference between two player files.
struct Difference {
  int record;        // -1: the files differ in length
  std::string what;  // field name, or "byte N" for an unnamed byte
  std::string before;
  std::string after;
};
// Field-by-field comparison of two PLAYER.DAT images.
std::vector<Difference> ComparePlayerFiles(const std::vector<uint8_t>& a,
                                           const std::vector<uint8_t>& b);
std::string DescribeDifference(const Difference& d);

// A temporary directory, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Changes the current directory for its lifetime and restores it after.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

}  // namespace hostfix
