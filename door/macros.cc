// The BBS macros of messages. The fields behind them (docs/node-files.md gives the same tables
// for sysops); texts are a length byte and characters, numbers little-endian:
//
// DoorInfoRecord (PCEDOOR.DA<node>, 1704 bytes)
//   offset  size  field
//   0       26    USERNAME      text 25
//   26      26    LOCATION      text 25
//   52      16    PHONENR       text 15
//   68      21    COMPUTERTYPE  text 20
//   89      9     LASTDATE      text 8
//   98      6     LASTTIME      text 5
//   104     4     BAUD          u32, connect speed
//   108     2     CALLS         u16
//   110     2     SECLEVELS     u16
//   112     2     TIMEDAY       u16
//   114     2     CONFNAME      u16, current conference number
//   116     2     LASTCONF      u16
//   118     2     UPS           u16
//   120     2     DOWNS         u16
//   122     4     UPK           u32
//   126     4     DOWNK         u32
//   130     4     DOWNBDAY      u32
//   134     4     TOPUPCPS      u32
//   138     4     TOPDOWNCPS    u32
//   142     2     MPOSTED       u16
//   144     2     MRECIVED      u16
//   146     2     RATIO         u16
//
// BbsConfigRecord (EXPRESS.CF<node>, 15211 bytes)
//   0       41    BOARDNAME     text 40
//   41      26    SYSOP         text 25
//   67      31    BBSLOCATION   text 30
//   98      1     RATIOTYPE     byte, 0 to 3
//
// BBS.DAT
//   0       4     TOTALSCALLS   u32
//   4       2     TODAYCALLS    u16
#include "door/macros.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "door/conference.h"
#include "door/node_file_layout.h"
#include "door/node_files.h"
#include "door/text.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/record_bytes.h"
#include "platform/text_file.h"

namespace vexa {
namespace {

// The name and its closing "@".
constexpr std::size_t kMaxMacroLookahead = 21;

constexpr std::string_view kKitVersion = "2.66";
constexpr std::string_view kLocalBaud = "Local";
constexpr std::array<std::string_view, 4> kRatioTypes = {"files+bytes", "files only", "bytes only",
                                                         "disabled"};
constexpr std::string_view kBbsDatName = "BBS.DAT";

struct TextField {
  std::size_t offset;
  std::size_t capacity;
};

struct NumberField {
  std::size_t offset;
  std::size_t size;  // 1, 2 or 4 bytes
};

constexpr TextField kUserName{0, 25};
constexpr TextField kLocation{26, 25};
constexpr TextField kPhoneNr{52, 15};
constexpr TextField kComputerType{68, 20};
constexpr TextField kLastDate{89, 8};
constexpr TextField kLastTime{98, 5};
constexpr NumberField kBaud{104, 4};
constexpr NumberField kCalls{108, 2};
constexpr NumberField kSecLevel{110, 2};
constexpr NumberField kTimeDay{112, 2};
constexpr NumberField kCurrentConference{114, 2};
constexpr NumberField kLastConference{116, 2};
constexpr NumberField kUploads{118, 2};
constexpr NumberField kDownloads{120, 2};
constexpr NumberField kUploadK{122, 4};
constexpr NumberField kDownloadK{126, 4};
constexpr NumberField kDownloadBytesToday{130, 4};
constexpr NumberField kTopUploadCps{134, 4};
constexpr NumberField kTopDownloadCps{138, 4};
constexpr NumberField kMessagesPosted{142, 2};
constexpr NumberField kMessagesReceived{144, 2};
constexpr NumberField kRatio{146, 2};
// The macro fields stay clear of the fields the door environment itself reads.
static_assert(kRatio.offset + kRatio.size <= kDoorInfoComPort);

constexpr TextField kBoardName{0, 40};
constexpr TextField kSysop{41, 25};
constexpr TextField kBbsLocation{67, 30};
constexpr NumberField kRatioType{98, 1};
static_assert(kRatioType.offset + kRatioType.size <= kBbsConfigColors);

constexpr NumberField kTotalCalls{0, 4};
constexpr NumberField kTodayCalls{4, 2};

template <std::size_t N>
std::string TextOf(const std::array<unsigned char, N>& record, TextField field) {
  return RecordReader(record).Text(field.offset, field.capacity);
}

template <std::size_t N>
std::uint32_t NumberOf(const std::array<unsigned char, N>& record, NumberField field) {
  return static_cast<std::uint32_t>(RecordReader(record).Number(field.offset, field.size));
}

std::string DoorInfoText(const DoorState& door, TextField field) {
  return TextOf(door.door_info, field);
}
std::string DoorInfoNumber(const DoorState& door, NumberField field) {
  return std::to_string(NumberOf(door.door_info, field));
}
std::string BbsConfigText(const DoorState& door, TextField field) {
  return TextOf(door.bbs_config, field);
}

// Read at every use, as the BBS counts calls while the door runs.
std::string BbsDatNumber(const DoorState& door, NumberField field) {
  std::string contents;
  if (!ReadWholeFile(ResolveDosPath(door.settings.home_dir + std::string(kBbsDatName)),
                     &contents) ||
      contents.size() < field.offset + field.size) {
    return "0";
  }
  const RecordReader reader(
      std::span(reinterpret_cast<const unsigned char*>(contents.data()), contents.size()));
  return std::to_string(reader.Number(field.offset, field.size));
}

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

std::string Baud(DoorState& door) {
  if (door.settings.local_mode) return std::string(kLocalBaud);
  return DoorInfoNumber(door, kBaud);
}

std::string ConferenceName(DoorState& door) {
  std::uint32_t conference = NumberOf(door.door_info, kCurrentConference);
  // Numbers beyond 255 name no conference, like 201 to 255, which the lookup ignores.
  door.share_mode = ShareModeFor(true, false);
  LookupConference(door.conferences, door.settings.home_dir, door.share_mode,
                   static_cast<std::uint8_t>(std::min<std::uint32_t>(conference, 255)));
  return door.conferences.current.conf_name;
}

std::string Date(DoorState&) {
  LocalDateTime now = ReadClock();
  return TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year);
}

std::string Time(DoorState&) {
  LocalDateTime now = ReadClock();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
}

std::string RatioType(DoorState& door) {
  std::uint32_t type = NumberOf(door.bbs_config, kRatioType);
  // A type the BBS does not know applies no ratio.
  return std::string(type < kRatioTypes.size() ? kRatioTypes[type] : kRatioTypes[3]);
}

// A macro without a value is @CLS@: it clears the screens and shows nothing.
struct Macro {
  std::string_view name;
  std::string (*value)(DoorState& door);
};

const std::array<Macro, 36> kMacros = {{
    {"BAUD", Baud},
    {"BBSLOCATION", [](DoorState& door) { return BbsConfigText(door, kBbsLocation); }},
    {"BOARDNAME", [](DoorState& door) { return BbsConfigText(door, kBoardName); }},
    {"CALLS", [](DoorState& door) { return DoorInfoNumber(door, kCalls); }},
    {"CLS", nullptr},
    {"COMPUTERTYPE", [](DoorState& door) { return DoorInfoText(door, kComputerType); }},
    {"CONFNAME", ConferenceName},
    {"DATE", Date},
    {"DOWNBDAY", [](DoorState& door) { return DoorInfoNumber(door, kDownloadBytesToday); }},
    {"DOWNK", [](DoorState& door) { return DoorInfoNumber(door, kDownloadK); }},
    {"DOWNS", [](DoorState& door) { return DoorInfoNumber(door, kDownloads); }},
    {"KITVERSION", [](DoorState&) { return std::string(kKitVersion); }},
    {"LASTCONF", [](DoorState& door) { return DoorInfoNumber(door, kLastConference); }},
    {"LASTDATE", [](DoorState& door) { return DoorInfoText(door, kLastDate); }},
    {"LASTTIME", [](DoorState& door) { return DoorInfoText(door, kLastTime); }},
    {"LOCATION", [](DoorState& door) { return DoorInfoText(door, kLocation); }},
    // The doors never page their output, so there is nothing to switch.
    {"MOREOFF", [](DoorState&) { return std::string(); }},
    {"MOREON", [](DoorState&) { return std::string(); }},
    {"MPOSTED", [](DoorState& door) { return DoorInfoNumber(door, kMessagesPosted); }},
    {"MRECIVED", [](DoorState& door) { return DoorInfoNumber(door, kMessagesReceived); }},
    {"NODENR", [](DoorState& door) { return std::to_string(door.settings.node_number); }},
    {"PHONENR", [](DoorState& door) { return DoorInfoText(door, kPhoneNr); }},
    {"RATIO", [](DoorState& door) { return DoorInfoNumber(door, kRatio); }},
    {"RATIOTYPE", RatioType},
    {"SECLEVELS", [](DoorState& door) { return DoorInfoNumber(door, kSecLevel); }},
    {"SYSOP", [](DoorState& door) { return BbsConfigText(door, kSysop); }},
    {"TIME", Time},
    {"TIMEDAY", [](DoorState& door) { return DoorInfoNumber(door, kTimeDay); }},
    {"TIMELEFT", [](DoorState& door) { return std::to_string(MinutesLeft(door.settings)); }},
    {"TODAYCALLS", [](DoorState& door) { return BbsDatNumber(door, kTodayCalls); }},
    {"TOPDOWNCPS", [](DoorState& door) { return DoorInfoNumber(door, kTopDownloadCps); }},
    {"TOPUPCPS", [](DoorState& door) { return DoorInfoNumber(door, kTopUploadCps); }},
    {"TOTALSCALLS", [](DoorState& door) { return BbsDatNumber(door, kTotalCalls); }},
    {"UPK", [](DoorState& door) { return DoorInfoNumber(door, kUploadK); }},
    {"UPS", [](DoorState& door) { return DoorInfoNumber(door, kUploads); }},
    {"USERNAME", [](DoorState& door) { return DoorInfoText(door, kUserName); }},
}};

const Macro* FindMacro(std::string_view upper_name) {
  for (const Macro& macro : kMacros) {
    if (macro.name == upper_name) return &macro;
  }
  return nullptr;
}

}  // namespace

std::string ExpandMacros(DoorState& door, std::string_view text,
                         void (*clear_screen)(DoorState& door)) {
  // A text holds at most 255 characters at every step, so what a value pushes past the end is
  // gone before it is looked at, a @CLS@ there included.
  std::string result = CutText(std::string(text));
  std::size_t search_from = 0;
  for (;;) {
    std::size_t at = result.find('@', search_from);
    if (at == std::string::npos) break;
    std::size_t close = result.find('@', at + 1);
    if (close == std::string::npos || close - at > kMaxMacroLookahead) break;
    const Macro* macro =
        FindMacro(UpperStr(std::string_view(result).substr(at + 1, close - at - 1)));
    if (macro == nullptr) break;
    std::string value;
    if (macro->value != nullptr) {
      value = macro->value(door);
    } else {
      clear_screen(door);
    }
    result = CutText(result.substr(0, at) + value + result.substr(close + 1));
    // A value is the caller's or the BBS's data, never macro text: the search goes on behind
    // it, so a user name such as "@USERNAME@" cannot expand forever. Before the macro there is
    // no "@", so for values without one this is the same as searching from the start.
    search_from = at + value.size();
  }
  return result;
}

}  // namespace vexa
