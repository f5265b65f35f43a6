// The program's banner on the local screen: a framed box with its title and credit.
#pragma once

#include <string_view>

#include "platform/screen.h"

namespace vexa {

// Draws the banner at the cursor; the title is cut to 33 characters, the credit to 32.
void ShowBanner(Screen& screen, std::string_view title, std::string_view credit);

}  // namespace vexa
