/*
 * Checks WebPageAddress against the compiled-in site address: pages appended, null alone, http
 * addresses kept, long results cut.
 */
#include "ui/web_page.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrova {
namespace {

TEST(WebPageAddress, PagesFullAddressesAndTheSite) {
  const std::string site = NIMBROVA_SITE_URL;
  EXPECT_EQ(WebPageAddress("nimbrova/"), site + "nimbrova/");
  EXPECT_EQ(WebPageAddress("nimbrova/v188.html"), site + "nimbrova/v188.html");
  EXPECT_EQ(WebPageAddress(nullptr), site);
  EXPECT_EQ(WebPageAddress("https://other.example/page"), "https://other.example/page");
  EXPECT_EQ(WebPageAddress("httpd/"), "httpd/");  // only the first four characters are looked at
  const std::string longPage(400, 'p');
  // Past the site's address, a 400-byte page is cut to 255 bytes overall.
  EXPECT_EQ(WebPageAddress(longPage.c_str()).size(), 255u);
}

}  // namespace
}  // namespace nimbrova
