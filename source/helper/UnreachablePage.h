#pragma once

#include <string>

/** Our own page for an address that cannot be reached: what failed, in plain
    words, the address, and a button that goes to retryAddress. No external
    resources. Each text is escaped for where it stands: the HTML for what is
    shown, a script's string for the address the button goes to.
*/
std::string unreachablePage (const std::string& address, const std::string& reason, const std::string& retryAddress);
