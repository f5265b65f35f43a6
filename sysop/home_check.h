// `vexarium check`: the BBS home as the doors will meet it. Each finding is one line that says
// what is wrong and what to do; the other lines say what was found sound.
#pragma once

#include <string>
#include <vector>

namespace vexa::sysop {

struct CheckLine {
  bool finding = false;
  std::string text;
};

struct CheckRequest {
  // Where the bulletin maker's event runs and so finds VEXAPOST.INI: a host directory.
  std::string events_dir = ".";
  // The kernel's table of this process's mounts, where the home's mount options are read.
  std::string mountinfo = "/proc/self/mountinfo";
};

// Checks the home that PCEXPRESS (and the PCEXPRESS_DRIVE_, _COM and _LOG variables) name.
std::vector<CheckLine> CheckHome(const CheckRequest& request);

// The home directory as the doors form it from PCEXPRESS: a separator appended.
std::string HomeDirFromEnvironment();

}  // namespace vexa::sysop
