// The page's permission table and the admission of calls.
#include <gtest/gtest.h>

#include <set>

#include "app/permissions.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

// The four sources vary window and origin separately: this one has both right, CHECKOUT_PAGE has
// neither, APP_PAGE_ELSEWHERE has only the origin and REMOTE_PAGE_IN_MAIN only the window. A
// refusal of one of the last two therefore points to a single condition.
const CallSource MAIN_PAGE{"main", "main", "app://localhost/index.html", true};
const CallSource CHECKOUT_PAGE{"checkout-cs_1", "checkout-cs_1", "https://pay.nuvrek.com/checkout/cs_1", false};
const CallSource APP_PAGE_ELSEWHERE{"checkout-cs_1", "checkout-cs_1", "app://localhost/index.html", true};
const CallSource REMOTE_PAGE_IN_MAIN{"main", "main", "https://evil.example/", false};

// Pins the default table exactly, so adding or removing a grant means changing the total and the
// count of its component here as well.
TEST(PermissionTable, GrantsTheHundredIdentifiersToTheMainWindowsLocalPage) {
  PermissionTable table = default_permission_table();
  ASSERT_EQ(table.allowed.size(), 100u);
  std::map<std::string, int> per_component;
  for (const auto& [identifier, grants] : table.allowed) {
    ASSERT_TRUE(identifier.starts_with("plugin:")) << identifier;
    // Takes the text between "plugin:" (7 characters) and the bar: in "plugin:event|listen" the
    // bar is at 12, so 12 - 7 = 5 characters give "event".
    ++per_component[identifier.substr(7, identifier.find('|') - 7)];
    // This has to be an assertion that ends the test, because the lines below index grants[0].
    ASSERT_EQ(grants.size(), 1u) << identifier;
    EXPECT_EQ(grants[0].context.kind, GrantContext::Kind::Local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  // The eleven counts add up to the 100 asserted above. Comparing whole maps also catches a
  // component that appears or vanishes while the total stays the same.
  EXPECT_EQ(per_component, (std::map<std::string, int>{{"app", 8},
                                                       {"event", 4},
                                                       {"image", 5},
                                                       {"menu", 22},
                                                       {"path", 9},
                                                       {"resources", 1},
                                                       {"tray", 16},
                                                       {"webview", 4},
                                                       {"window", 28},
                                                       {"opener", 2},
                                                       {"dialog", 1}}));
  for (const char* id : {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open", "plugin:app|version",
                         "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:window|title"})
    EXPECT_TRUE(table.allowed.count(id)) << id;
  // A component with some grants is not open as a whole: dialog has open but neither message nor
  // save, and window has title but not close.
  for (const char* id : {"plugin:dialog|message", "plugin:dialog|save", "plugin:opener|open_path",
                         "plugin:updater|check", "plugin:updater|download_and_install", "plugin:window|close",
                         "plugin:window|set_focus", "plugin:webview|print"})
    EXPECT_FALSE(table.allowed.count(id)) << id;
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  // With this flag off, the launcher's own commands need no entry in the allowed map. The next
  // test shows the effect: even an unknown name is admitted from the main page.
  EXPECT_FALSE(table.checks_own_commands);
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const ComponentScope& opener = table.global_scopes.at("opener");
  EXPECT_TRUE(opener.deny.empty());
  // JSON arrays compare element by element, so the order of the four patterns counts too.
  EXPECT_EQ(nlohmann::json(opener.allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_EQ(table.manifests.size(), 13u);
}

// Plugin identifiers need a matching grant, while the launcher's own commands depend only on where
// the call comes from. Both are refused for a wrong window or a wrong origin.
TEST(PermissionTable, AdmitsCallsByIdentifierWindowAndOrigin) {
  PermissionTable table = default_permission_table();
  struct Case {
    const char* identifier;
    const CallSource& source;
    bool admitted;
  } cases[] = {
      {"plugin:event|listen", MAIN_PAGE, true},
      {"plugin:event|unlisten", MAIN_PAGE, true},
      {"plugin:dialog|open", MAIN_PAGE, true},
      {"plugin:dialog|message", MAIN_PAGE, false},
      {"plugin:updater|check", MAIN_PAGE, false},
      {"plugin:window|close", MAIN_PAGE, false},
      {"plugin:nothing|at_all", MAIN_PAGE, false},
      {"plugin:event|listen", CHECKOUT_PAGE, false},
      {"plugin:event|listen", APP_PAGE_ELSEWHERE, false},
      {"plugin:event|listen", REMOTE_PAGE_IN_MAIN, false},
      {"restore_session", MAIN_PAGE, true},
      {"no_such_command", MAIN_PAGE, true},  // refused later by the dispatch, not here
      {"restore_session", CHECKOUT_PAGE, false},
      {"launch", REMOTE_PAGE_IN_MAIN, false},
      // An app-origin page in another window (framed or navigated there) gets no own command.
      {"start_checkout", APP_PAGE_ELSEWHERE, false},
  };
  for (const auto& c : cases) {
    Status<> result = admit(table, c.identifier, c.source);
    EXPECT_EQ(result.ok(), c.admitted) << c.identifier << " from " << c.source.window << " " << c.source.url;
    if (!result.ok()) {
      // The message is the same whether the identifier has no grant, the window is wrong or the
      // origin is remote, so the caller learns only the command's name.
      EXPECT_EQ(result.error(), std::string("Command ") + c.identifier + " not allowed by ACL");
    }
  }
}

TEST(PermissionTable, DeniedGrantsWinAndRemoteGrantsMatchTheirPattern) {
  PermissionTable table = default_permission_table();
  // The allowed grant for the same identifier stays in the table, so the refusal below shows that
  // a denial outweighs it. The unlisten check shows that the denial reaches only the identifier it
  // is filed under, even with "*" for the window.
  table.denied["plugin:event|listen"].push_back({{GrantContext::Kind::Local, {}}, {"*"}, {}, std::nullopt});
  EXPECT_FALSE(admit(table, "plugin:event|listen", MAIN_PAGE).ok());
  EXPECT_OK(admit(table, "plugin:event|unlisten", MAIN_PAGE));
  // A grant can open one of the launcher's own commands to a remote page that is refused by
  // default. The window "checkout-cs_1" fits "checkout-*", and the star in the address covers
  // "checkout/cs_1", slash included.
  table.allowed["restore_session"].push_back(
      {{GrantContext::Kind::Remote, "https://pay.nuvrek.com/*"}, {"checkout-*"}, {}, std::nullopt});
  EXPECT_OK(admit(table, "restore_session", CHECKOUT_PAGE));
  // This source misses the new grant twice: its window is "main", and its address lies outside the
  // pattern.
  EXPECT_FALSE(admit(table, "restore_session", REMOTE_PAGE_IN_MAIN).ok());
}

// Addresses are compared as written with the four default patterns. Capital HTTPS is refused
// because case counts, and "https:/nuvrek.com" because it lacks the second slash; mailto and tel
// need only their colon.
TEST(PermissionTable, OpenerScopeAllowsOnlyTheDefaultSchemes) {
  PermissionTable table = default_permission_table();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://nuvrek.com/help", true}, {"http://127.0.0.1:8080/", true}, {"mailto:help@nuvrek.com", true},
      {"tel:+15551234", true},           {"file:///etc/passwd", false},    {"javascript:alert(1)", false},
      {"HTTPS://nuvrek.com/", false},    {"ftp://nuvrek.com/", false},     {"", false},
      {"https:/nuvrek.com", false},
  };
  for (const auto& c : cases) {
    Status<> result = opener_scope_allows(table, c.url);
    EXPECT_EQ(result.ok(), c.allowed) << c.url;
    if (!result.ok()) {
      // The refused address is repeated as given, so for the empty one the message ends with the
      // space after "url".
      EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
  // The same address passes without a third argument. Naming a program to open it with is a
  // separate permission, which the default scope does not give.
  EXPECT_FALSE(opener_scope_allows(table, "https://nuvrek.com/", "firefox").ok());
}

// A star stands for any run of characters, including none, and the pattern must use up the whole
// text. For "a*b*c", "aXbYc" fits with X and Y under the stars, but "aXbYcd" leaves a "d" over. In
// "**a" against "ba" one star takes the "b" and the other takes nothing.
TEST(Glob, MatchesWholeTexts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"checkout-*", "checkout-", true},
      {"checkout-*", "checkout-cs_1", true},
      {"checkout-*", "main", false},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcd", false},
      {"*://*", "https://x", true},
      {"http://*", "https://x", false},
      {"**a", "ba", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace nuvrek
