/*
 * Checks which start argument is taken as the link: other arguments are passed over, and an empty
 * string comes back when none fits.
 */
#include <gtest/gtest.h>

#include "app/start.h"

using tandril::app::WaehleLink;

TEST(Start, LinkWahl) {
  EXPECT_EQ(WaehleLink({"datei.txt", "https://a.velkor.example/tandril/x", "vl-tandril:verbinden?ziel=y"}),
            "https://a.velkor.example/tandril/x");
  EXPECT_EQ(WaehleLink({"HTTPS://A.velkor.example/tandril/x"}), "");  // the prefix test is case-sensitive
  EXPECT_EQ(WaehleLink({"--konsole", "http://127.0.0.1:8080/tandril/k"}), "http://127.0.0.1:8080/tandril/k");
  EXPECT_EQ(WaehleLink({}), "");
}
