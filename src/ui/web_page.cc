/*
 * Builds a site page's address and opens it in the browser, writing it to standard error when the
 * browser cannot be opened.
 */
#include "ui/web_page.h"

#include "platform/console.h"
#include "platform/process.h"

#include <cstring>

namespace nimbrova {

namespace {

constexpr std::size_t kAddressBytes = 256;

// Site address, compiled in from the build setting.
constexpr char kSiteAddress[] = NIMBROVA_SITE_URL;

}  // namespace

std::string WebPageAddress(const char* page) {
  std::string address;
  // Only four characters are compared, so "httpd/" is kept as a full address.
  if (page != nullptr && std::strncmp(page, "http", 4) == 0) {
    address = page;
  } else {
    address = kSiteAddress;
    if (page != nullptr) address += page;
  }
  // A longer result is cut to 255 bytes, one under kAddressBytes.
  if (address.size() >= kAddressBytes) address.resize(kAddressBytes - 1);
  return address;
}

void OpenWebPage(const char* page) {
  const std::string address = WebPageAddress(page);
  if (!os::OpenAddressInBrowser(address.c_str())) os::WriteStandardError("Web page: " + address + "\n");
}

}  // namespace nimbrova
