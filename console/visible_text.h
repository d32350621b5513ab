// Text from files and file names made safe to show on the terminal.
#pragma once

#include <string>
#include <string_view>

// `text` as the terminal may show it: control characters (C0 but tab, DEL and C1) and
// bytes that are not part of well-formed UTF-8 become escapes such as "\x1b", so that
// text from a rule file or a file name cannot move the cursor, retitle the window or
// clear the screen. Printable text, CJK and emoji included, stays as it is; so does a
// backslash, which makes the function idempotent.
std::string visible_text(std::string_view text);
