// Colour codes in messages: pipe codes ("|07") and @X codes ("@X07"), turned into ANSI SGR
// sequences when the caller takes ANSI and dropped otherwise.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The @X colour table differs between the two programs for the codes 19 to 7F.
enum class AtColorVariant { kBulletinMaker, kUploadLogger };

// "\e[" + blink or not + bright or not + "3" + colour digit, without the final "m".
std::string ColorText(unsigned char color);
std::string BackgroundText(int color, bool continued);

std::string TranslatePipeCodes(std::string_view text, bool ansi,
                               const std::array<std::string, 4>& bbs_colors);
std::string TranslateAtCodes(std::string_view text, bool ansi, AtColorVariant variant,
                             const std::array<std::string, 4>& bbs_colors);

// The @X table's entry for a two-character key exactly as written, or nothing.
std::optional<std::string> AtColorEntry(std::string_view key, AtColorVariant variant,
                                        const std::array<std::string, 4>& bbs_colors);

}  // namespace vexa
