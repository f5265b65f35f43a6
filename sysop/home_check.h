// `vexarium check`: the BBS home as the doors will meet it, tried as the account the check runs
// as (vexarium becomes the BBS's account first when asked). Each finding names the file, what
// is wrong and what to do; the other lines say what was found sound.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vexa::sysop {

struct CheckLine {
  bool finding = false;
  std::string file;    // the host path the finding is about; empty for the host itself
  std::string fault;   // what is wrong, and what it makes the doors do
  std::string advice;  // what to do, as the account checked can do it or as root
  std::string text;    // a line found sound
  // The line as printed: a note's text, or a finding's fault and advice.
  std::string Text() const { return finding ? fault + "; " + advice : text; }
};

struct CheckRequest {
  // Where the bulletin maker's event runs and so finds VEXAPOST.INI: a host directory.
  std::string events_dir = ".";
  // The kernel's table of this process's mounts, where the home's mount options are read.
  std::string mountinfo = "/proc/self/mountinfo";
  // The conferences whose bulletins are made with VEXAPOST's -C (their upload directory's
  // playpen\ is then looked at), or every conference.
  std::set<int> playpen_conferences;
  bool every_playpen = false;
};

// Checks the home that PCEXPRESS (and the PCEXPRESS_DRIVE_, _COM and _LOG variables) name.
std::vector<CheckLine> CheckHome(const CheckRequest& request);

// The conference a bulletin event's command line makes with -C ("VEXAPOST 1 -C x x ..."), or 0
// when it names none or runs VEXAPOST without -C.
int PlaypenConferenceOfEvent(const std::string& command_line);

// The home directory as the doors form it from PCEXPRESS: a separator appended.
std::string HomeDirFromEnvironment();

}  // namespace vexa::sysop
