// Pages of the product's web site, opened in the user's browser.
#pragma once

#include <string>

namespace nimbrova {

// Opens a page of the product's web site (a path below the site's address), a full
// address beginning with "http", or the site itself for null.
void OpenWebPage(const char* page);

// The address OpenWebPage opens: a text beginning with "http" as it is, otherwise the
// site's address followed by the page (or alone), at most 255 bytes.
std::string WebPageAddress(const char* page);

}  // namespace nimbrova
