// Semantic Versioning 2.0.0: which texts are versions, and their precedence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/store/semver.h"

namespace {

using app::store::comparePrecedence;
using app::store::parseSemanticVersion;
using app::store::SemanticVersion;

SemanticVersion version(const std::string& text) {
    auto parsed = parseSemanticVersion(text);
    if (!parsed) ADD_FAILURE() << "'" << text << "' should be a valid version";
    return parsed.value_or(SemanticVersion{});
}

// Every version ranks below the next one.
TEST(SemanticVersion, PrecedenceFollowsTheOrderOfTheStandard) {
    const std::vector<std::string> ascending = {
        "0.0.0",          "0.0.1",          "0.1.0",          "0.9.0",           "0.10.0",
        "1.0.0-0",        "1.0.0-1",        "1.0.0-2",        "1.0.0-10",        "1.0.0-A",
        "1.0.0-Z",        "1.0.0-a",        "1.0.0-alpha",    "1.0.0-alpha.1",   "1.0.0-alpha.beta",
        "1.0.0-beta",     "1.0.0-beta.2",   "1.0.0-beta.11",  "1.0.0-rc.1",      "1.0.0-rc.1.0",
        "1.0.0-rc.1.a",   "1.0.0-rc.1-b",   "1.0.0",          "1.1.7-rc.1",      "1.1.7",
        "1.1.8",          "1.1.10",         "1.2.0-alpha",    "2.0.0",           "2.1.0",
        "2.1.1",          "10.0.0",         "99999999999999999999.0.0",          "100000000000000000000.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const SemanticVersion lower = version(ascending[i]);
        const SemanticVersion higher = version(ascending[i + 1]);
        EXPECT_TRUE(comparePrecedence(lower, higher) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(comparePrecedence(higher, lower) > 0) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_TRUE(comparePrecedence(lower, lower) == 0) << ascending[i];
    }
}

TEST(SemanticVersion, BuildMetadataTakesNoPartInPrecedence) {
    const std::vector<std::pair<std::string, std::string>> equivalent = {
        {"1.0.0", "1.0.0+20130313144700"},
        {"1.0.0-alpha+001", "1.0.0-alpha"},
        {"1.0.0+21AF26D3----117B344092BD", "1.0.0+exp.sha.5114f85"},
        {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta+other"},
    };
    for (const auto& [a, b] : equivalent) EXPECT_TRUE(comparePrecedence(version(a), version(b)) == 0) << a << " = " << b;
}

TEST(SemanticVersion, ValidVersionsKeepTheirParts) {
    const SemanticVersion v = version("1.20.3-alpha.0.x-y--z+build.007.-");
    EXPECT_EQ(v.major, "1");
    EXPECT_EQ(v.minor, "20");
    EXPECT_EQ(v.patch, "3");
    EXPECT_EQ(v.preRelease, (std::vector<std::string>{"alpha", "0", "x-y--z"}));
    EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007", "-"}));
    for (const char* text : {"0.0.4", "1.2.3", "10.20.30", "1.1.2-prerelease+meta", "1.1.2+meta", "1.1.2+meta-valid",
                             "1.0.0-alpha", "1.0.0-alpha.beta.1", "1.0.0-alpha0.valid", "1.0.0-alpha.0valid",
                             "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay", "1.0.0-rc.1+build.1",
                             "2.0.0-rc.1+build.123", "1.2.3-beta", "10.2.3-DEV-SNAPSHOT", "1.2.3-SNAPSHOT-123",
                             "2.0.0+build.1848", "2.0.1-alpha.1227", "1.0.0-alpha+beta", "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
                             "1.2.3----R-S.12.9.1--.12+meta", "1.2.3----RC-SNAPSHOT.12.9.1--.12", "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
                             "1.0.0-0A.is.legal"}) {
        const auto parsed = parseSemanticVersion(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->text(), text);
    }
}

TEST(SemanticVersion, InvalidVersionsAreRefused) {
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.1.1", "1.01.1", "1.1.01", "1.2.3-0123", "1.2.3-0123.0123", "1.0.0-alpha..1",
          "1.0.0-alpha.", "1.0.0-", "1.0.0+", "1.0.0+.", "1.0.0-alpha+", "1.0.0-+build", "1.0.0+build+other",
          "1.0.0-alpha_beta", "1.2.3.DEV", "1.2-SNAPSHOT", "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788",
          "1.2-RC-SNAPSHOT", "-1.0.3-gamma+b7718", "+justmeta", "9.8.7+meta+meta", "9.8.7-whatever+meta+meta",
          "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n", "1..3", ".1.2", "1.2.", "a.b.c", "1.2.3-é", "1.2.3-00",
          "99999999999999999999999.999999999999999999.99999999999999999----RC-SNAPSHOT.12.09.1--------------------------------..12"}) {
        EXPECT_FALSE(parseSemanticVersion(text)) << "'" << text << "'";
    }
    EXPECT_FALSE(parseSemanticVersion(std::string("1.2.3\0", 6)));
}

}  // namespace
