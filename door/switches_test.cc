/*
 * Checks the switch passes and the report texts without any node files. Args puts the switches
 * under test behind ten filler arguments, the tests run one pass or both from index 10, and they
 * then look at the outcome or at a fresh DoorSettings.
 */
#include "door/switches.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

std::vector<std::string> Args(std::vector<std::string> switches) {
  // Ten entries fill indexes 0 to 9, so the first switch lands at index 10, the `first_index` the
  // tests pass.
  std::vector<std::string> args(10, "x");  // program and places 1 to 9
  args.insert(args.end(), switches.begin(), switches.end());
  return args;
}

TEST(Switches, FirstPassReadsQuestionMarkDNAndQ) {
  DoorSettings s;
  // Mixes both prefixes and both letter cases, and ends with an unknown letter, which must still
  // give kDone.
  EXPECT_EQ(ApplySwitchPass(Args({"-d", "/Q", "-n7", "-A", "-C", "-L", "-T", "-Z"}), 10,
                            SwitchPass::kFirst, s)
                .kind,
            SwitchOutcome::Kind::kDone);
  EXPECT_FALSE(s.direct_screen_writes);
  EXPECT_TRUE(s.quiet_mode);
  EXPECT_EQ(s.node_number, 7);
  // Second-pass letters are passed over.
  EXPECT_TRUE(s.carrier_check);
  EXPECT_TRUE(s.time_tracking);
}

TEST(Switches, SecondPassReadsACLAndT) {
  DoorSettings s;
  // Set by hand so that the change made by -A shows whatever the default is; likewise local mode
  // for -L.
  s.ansi_enabled = true;
  s.local_mode = false;
  ApplySwitchPass(Args({"-a", "/c", "-Local", "-t", "-N12", "-Q"}), 10, SwitchPass::kSecond, s);
  EXPECT_FALSE(s.ansi_enabled);
  EXPECT_FALSE(s.carrier_check);
  EXPECT_TRUE(s.local_mode);
  EXPECT_FALSE(s.time_tracking);
  // -Q belongs to the first pass, so the second must leave quiet mode alone.
  EXPECT_FALSE(s.quiet_mode);
}

TEST(Switches, Outcomes) {
  struct Case {
    std::vector<std::string> switches;
    SwitchOutcome::Kind kind;
    int error;
  };
  using K = SwitchOutcome::Kind;
  // The pairs with "x" and "-?" pin the order: whichever comes first decides, as the pass stops
  // there. "-N12" and "-N:3" fail because -N takes exactly one digit directly behind the letter.
  const std::vector<Case> cases = {
      {{"x"}, K::kError, 1},       {{"-"}, K::kError, 1},       {{"/"}, K::kError, 1},
      {{""}, K::kError, 1},        {{"-N"}, K::kError, 2},      {{"-N12"}, K::kError, 2},
      {{"-N:3"}, K::kError, 2},    {{"-NX"}, K::kError, 2},     {{"-?", "x"}, K::kHelp, 0},
      {{"-Q", "/?"}, K::kHelp, 0}, {{"x", "-?"}, K::kError, 1}, {{"-Z", "-n0"}, K::kDone, 0},
      {{}, K::kDone, 0},
  };
  for (const Case& c : cases) {
    DoorSettings s;
    SwitchOutcome outcome = ApplySwitchPass(Args(c.switches), 10, SwitchPass::kFirst, s);
    EXPECT_EQ(outcome.kind, c.kind) << testing::PrintToString(c.switches);
    EXPECT_EQ(outcome.error_number, c.error) << testing::PrintToString(c.switches);
  }
}

TEST(Switches, NothingBeforeTheFirstSwitchIndexIsRead) {
  DoorSettings s;
  // Exactly ten arguments, so index 10 is already the end and neither pass enters its loop, though
  // "-N12" and "x" would be errors if read.
  std::vector<std::string> args = {"prog", "-?", "x", "-N12", "-L", "", "", "", "", ""};
  EXPECT_EQ(ApplySwitchPass(args, 10, SwitchPass::kFirst, s).kind, SwitchOutcome::Kind::kDone);
  EXPECT_EQ(ApplySwitchPass(args, 10, SwitchPass::kSecond, s).kind, SwitchOutcome::Kind::kDone);
  EXPECT_TRUE(s.time_tracking);
  EXPECT_TRUE(s.direct_screen_writes);
  EXPECT_EQ(s.node_number, 0);
}

TEST(Switches, ReportTexts) {
  EXPECT_EQ(SwitchErrorText(1),
            "\r\nPCEKiT 2.66: Abnormal termination.\r\n"
            "ERROR #1 Unknown or incorrect argument on command line.\r\n\r\n"
            "Use /? or -? for help with command line switches...\r\n\r\n");
  EXPECT_NE(SwitchErrorText(2).find("ERROR #2 Invalid or missing value in -N:x. \"x\" should be "
                                    "0..9\r\n"),
            std::string::npos);
  std::string help = SwitchHelpText("V");
  EXPECT_EQ(help.substr(0, 5), "\r\nV\r\n");
  // The last blank line followed by a space stands before the closing rule; adding 4 skips its two
  // line ends.
  std::size_t rule = help.rfind("\r\n\r\n ");
  ASSERT_NE(rule, std::string::npos);
  std::string last = help.substr(rule + 4);
  EXPECT_EQ(last.substr(0, 26), " " + std::string(25, '\xc4'));
  // 27 is the 25 line characters plus CR LF.
  EXPECT_EQ(last.substr(last.size() - 27), std::string(25, '\xc4') + "\r\n");
  EXPECT_EQ(last[26], '[');
}

}  // namespace
}  // namespace vexa
