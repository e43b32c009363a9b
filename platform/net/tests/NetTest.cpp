// The network stand-in: which challenges are answered, URL texts, XML
// parsing limits and the keychain's private-file store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/net/HTTPMessage.h"
#include "platform/net/Keychain.h"
#include "platform/net/URLText.h"
#include "platform/net/XMLTree.h"
#include "testsupport/TempFolder.h"

namespace torvel::net {
namespace {

// Builds a 401 response in which each string becomes a WWW-Authenticate field of its own, so a
// case can offer its schemes in separate fields or together in one.
HTTPResponse Challenge(std::vector<std::string> values) {
    HTTPResponse r;
    r.statusCode = 401;
    for (auto& v : values) r.headerFields.push_back({"WWW-Authenticate", v});
    return r;
}

// Each row gives the challenges a server sends and the one scheme the request must end up with.
// Digest wins over Basic wherever it stands, and Basic over plain http needs allowPlainBasic. Two
// rows test the splitting of a field: the comma inside the quoted realm "a, b" must not end a
// challenge, and "basic" as a parameter of Bearer must not count as an offer of Basic.
TEST(HTTPAuthentication, AnswersOnlyOfferedSchemesStrongestFirst) {
    struct Case {
        const char* name;
        const char* url;
        std::vector<std::string> challenges;
        bool allowPlainBasic;
        unsigned expected;  // kHTTPAuthNone: refused
    } cases[] = {
        {"digest and basic", "http://h/x", {"Basic realm=\"a\"", "Digest realm=\"a\", nonce=\"n\", qop=\"auth\""}, false, kHTTPAuthDigest},
        {"both in one field", "https://h/x", {"Basic realm=\"a, b\", Digest realm=\"a\", nonce=\"n\""}, false, kHTTPAuthDigest},
        {"basic over https", "https://h/x", {"Basic realm=\"Vaultbox\""}, false, kHTTPAuthBasic},
        {"basic over http refused", "http://h/x", {"Basic realm=\"Vaultbox\""}, false, kHTTPAuthNone},
        {"basic over http allowed", "http://h/x", {"Basic realm=\"Vaultbox\""}, true, kHTTPAuthBasic},
        {"unknown scheme", "https://h/x", {"Negotiate", "Bearer realm=\"x\""}, true, kHTTPAuthNone},
        {"no challenge", "https://h/x", {}, true, kHTTPAuthNone},
        {"parameter named like a scheme", "https://h/x", {"Bearer basic=\"1\""}, true, kHTTPAuthNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh request per case keeps the schemes set by one row from showing up in the next.
        HTTPRequest request("PUT", c.url);
        bool added = AddHTTPAuthentication(request, Challenge(c.challenges), "member", "password", c.allowPlainBasic);
        EXPECT_EQ(added, c.expected != kHTTPAuthNone);
        EXPECT_EQ(request.authSchemes(), c.expected);
        if (added) EXPECT_EQ(request.authUser(), "member");
    }
}

TEST(URLText, ParsingAndEscaping) {
    auto url = ParseURL("https://store.example:8443/a/b%20c?q=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "store.example");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b%20c");
    // In turn: a raw space, no scheme, an empty text, an escape without hex digits, and raw UTF-8
    // bytes. The first and the last two fail ParseURL's own checks, the other two fail in libcurl.
    for (const char* bad : {"http://h/a b", "/only/a/path", "", "http://h/%zz", "http://h/\xc3\xa9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseURL(bad));
    }
    // The space and both bytes of the accented letter are escaped, and so is the percent sign of
    // "%zz"; the slashes, "?" and "=" keep their meaning in the URL.
    EXPECT_EQ(EscapeIllegalURLCharacters("http://h/a b/\xc3\xa9%zz?x=1"), "http://h/a%20b/%C3%A9%25zz?x=1");
    // Here "/" and "?" are escaped too, since a file name holding them must stay one segment.
    EXPECT_EQ(EscapePathSegment("Holiday Trip/é%?.mov"), "Holiday%20Trip%2F%C3%A9%25%3F.mov");
    EXPECT_EQ(LastPathComponent("http://h/a/b/"), "b");
    EXPECT_EQ(LastPathComponent("http://h/a/file.mov?x=/y"), "file.mov");
    EXPECT_EQ(LastPathComponent("http://h"), "");
    EXPECT_EQ(LastPathComponent("/a/b"), "b");
}

TEST(XMLTree, KeepsQualifiedNamesAndRefusesEntitiesAndDeepNesting) {
    std::string doc = "<?xml version=\"1.0\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n  <D:response>"
                      "<D:href>/x</D:href><D:empty/></D:response>\n</D:multistatus>";
    auto tree = ParseXMLDocument(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->name, "D:multistatus");
    ASSERT_EQ(tree->children.size(), 1u);  // white space between elements is dropped
    const XMLNode& response = tree->children[0];
    ASSERT_EQ(response.children.size(), 2u);
    EXPECT_EQ(response.children[0].children[0].kind, XMLNode::Kind::Text);
    EXPECT_EQ(response.children[0].children[0].text, "/x");

    // Entity b is built from three uses of a. The declarations alone are enough for the refusal,
    // whether or not the root uses them.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>";
    EXPECT_FALSE(ParseXMLDocument(reinterpret_cast<const uint8_t*>(laughs.data()), laughs.size()));
    std::string external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
    EXPECT_FALSE(ParseXMLDocument(reinterpret_cast<const uint8_t*>(external.data()), external.size()));
    // 300 nested elements are well past kMaxDepth, though the document is otherwise well formed.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    EXPECT_FALSE(ParseXMLDocument(reinterpret_cast<const uint8_t*>(deep.data()), deep.size()));
    EXPECT_FALSE(ParseXMLDocument(reinterpret_cast<const uint8_t*>("<a>"), 3));
}

TEST(Keychain, PrivateFileWhenNoKeyringRuns) {
    testsupport::TempFolder folder;
    // The environment is set before the first keychain call here, so that the file lands in the
    // temporary folder and no session bus address is left to find a keyring by.
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(KeychainUsesFile());
    std::string password;
    EXPECT_EQ(FindGenericPassword("Lumenet", "member", 255, password), KeychainStatus::NotFound);
    ASSERT_TRUE(AddGenericPassword("Lumenet", "member", "tab\tand\nline\\"));
    ASSERT_TRUE(AddGenericPassword("Lumenet", "other", "x"));
    // Another account is stored between the two passwords for "member", so the lookup below shows
    // that the later one replaces the earlier even when it was not the last entry added.
    ASSERT_TRUE(AddGenericPassword("Lumenet", "member", "replaced\tpassword"));
    struct stat st {};
    ASSERT_EQ(stat(KeychainFilePath().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(KeychainFilePath(), folder.path() + "/Torvel/Keychain");
    EXPECT_EQ(FindGenericPassword("Lumenet", "member", 255, password), KeychainStatus::Found);
    EXPECT_EQ(password, "replaced\tpassword");
    // A limit shorter than the password cuts it and still counts as Found: 4 bytes of "replaced"
    // give "repl".
    EXPECT_EQ(FindGenericPassword("Lumenet", "member", 4, password), KeychainStatus::Found);
    EXPECT_EQ(password, "repl");
    // A file others may read is not trusted.
    chmod(KeychainFilePath().c_str(), 0644);
    // The entry is still in the file, yet the result is Failed and not NotFound, so a caller can
    // tell a refused store from a missing password. Adding is refused as well.
    EXPECT_EQ(FindGenericPassword("Lumenet", "member", 255, password), KeychainStatus::Failed);
    EXPECT_FALSE(AddGenericPassword("Lumenet", "member", "x"));
}

}  // namespace
}  // namespace torvel::net
