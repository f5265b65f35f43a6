// `vexarium check` in-process, where the host's own state is faked through the system-call
// table: the clock's synchronisation; and the events' command lines that ask for playpen\.
#include "sysop/home_check.h"

#include <gtest/gtest.h>
#include <sys/timex.h>

#include "platform/environment.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa::sysop {
namespace {

int g_state = TIME_OK;
int g_status = 0;
int FakeAdjtimex(struct timex* facts) {
  *facts = {};
  facts->status = g_status;
  return g_state;
}

TEST(HomeCheckClockTest, AClockTheKernelHoldsUnsynchronisedIsAFindingWithItsCure) {
  ScopedTempDir home("clock_check");
  SetEnvironment("PCEXPRESS", home.path());
  ScopedSystemCalls calls;
  Sys().adjtimex = FakeAdjtimex;
  const struct {
    int state, status;
    bool finding;
  } cases[] = {
      {TIME_OK, 0, false},
      {TIME_INS, 0, false},  // a leap second due: still synchronised
      {TIME_ERROR, STA_UNSYNC, true},
      {TIME_OK, STA_UNSYNC, true},
      {TIME_ERROR, 0, true},
  };
  for (const auto& c : cases) {
    g_state = c.state;
    g_status = c.status;
    int clock_findings = 0;
    for (const CheckLine& line : CheckHome(CheckRequest{})) {
      if (!line.finding || line.fault.find("clock is not synchronised") == std::string::npos) {
        continue;
      }
      ++clock_findings;
      EXPECT_NE(line.advice.find("NTP"), std::string::npos) << line.advice;
    }
    EXPECT_EQ(clock_findings, c.finding ? 1 : 0) << c.state << " " << c.status;
  }
}

TEST(PlaypenConferenceOfEventTest, OnlyVexapostWithItsOwnCAsks) {
  const struct {
    const char* line;
    int conference;
  } cases[] = {
      {"/usr/bin/VEXAPOST 1 -C x x x x x x x -L -T", 1},
      {"UNIX -d /srv/bbs/events /usr/bin/VEXAPOST 12 -c", 12},
      {"C:\\DOORS\\vexapost.exe 200 -C", 200},
      {"/usr/bin/VEXAPOST 1 x x x x x x x x -C", 0},  // the door switch, not the playpen's
      {"/usr/bin/VEXAPOST 1", 0},
      {"/usr/bin/VEXAPOST 201 -C", 0},
      {"/usr/bin/VEXAPOST five -C", 0},
      {"/usr/bin/VEXALIST 1 -C", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaypenConferenceOfEvent(c.line), c.conference) << c.line;
}

}  // namespace
}  // namespace vexa::sysop
