// PROPFIND queries of the WebDAV client: member names, attributes and the
// storage quota.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/net/HTTPExchange.h"
#include "platform/net/URLText.h"
#include "platform/net/XMLTree.h"
#include "share/webdav/DAVAccess.h"

namespace torvel::share {
namespace {

// Asks for one small property only, because listDirectory reads nothing but the href of each
// response.
const char kListingBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<D:propfind xmlns:D=\"DAV:\">\n"
    "<D:prop xmlns:R=\"http://apache.org/dav/props/\">\n"
    "<D:resourcetype/>\n"
    "</D:prop>\n"
    "</D:propfind>";

const char kAttributesBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<D:propfind xmlns:D=\"DAV:\">\n"
    "<D:prop xmlns:R=\"http://apache.org/dav/props/\">\n"
    "<D:resourcetype/>\n"
    "<D:getlastmodified/>\n"
    "<D:getcontentlength/>\n"
    "</D:prop>\n"
    "</D:propfind>";

const char kQuotaBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<D:propfind xmlns:D=\"DAV:\">\n"
    "<D:prop>\n"
    "<D:quota/> \n"
    "<D:quotaused/>\n"
    "</D:prop>\n"
    "</D:propfind>";

// The cast matters: tolower is undefined for negative char values, which UTF-8 bytes can be.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The node's text, and the text of its first child (empty when it has none).
struct NodeInfo {
    std::string tag;
    std::string data;
};

NodeInfo GetNodeInfo(const net::XMLNode& node) {
    NodeInfo info;
    info.tag = node.kind == net::XMLNode::Kind::Element ? node.name : node.text;
    if (!node.children.empty()) {
        const net::XMLNode& first = node.children.front();
        // An element child gives its tag name, so a resourcetype holding <D:collection/> yields
        // "D:collection", while a date or length yields its text.
        info.data = first.kind == net::XMLNode::Kind::Element ? first.name : first.text;
    }
    return info;
}

// Joins the direct text children only; text inside nested elements is left out.
std::string NodeText(const net::XMLNode& node) {
    std::string text;
    for (const auto& c : node.children)
        if (c.kind == net::XMLNode::Kind::Text) text += c.text;
    return text;
}

// Names are matched in lower case with their prefix as written, unlike FindElement, which ignores
// the prefix. If two propstat elements carry the same property, the later one overwrites the
// earlier.
DAVResourceRecord ParseRespTree(const net::XMLNode& response) {
    DAVResourceRecord r;
    for (const auto& child : response.children) {
        std::string name = Lower(child.name);
        if (child.kind != net::XMLNode::Kind::Element) continue;
        if (name == "d:href") {
            r.directoryEntryName = net::LastPathComponent(NodeText(child));
        } else if (name == "d:propstat") {
            // front() on an empty list would be undefined. The properties are the children of the
            // propstat's first child.
            if (child.children.empty()) continue;
            for (const auto& prop : child.children.front().children) {
                std::string pname = Lower(prop.name);
                if (pname == "lp0:getlastmodified") r.lastModified = GetNodeInfo(prop).data;
                else if (pname == "lp0:getcontentlength") r.contentLength = GetNodeInfo(prop).data;
                else if (pname == "d:resourcetype") r.resourceType = GetNodeInfo(prop).data;
            }
        }
    }
    return r;
}

// The response elements of a 207 body; nothing when it does not parse.
std::optional<net::XMLNode> ParseMultistatus(const std::vector<uint8_t>& body) {
    return net::ParseXMLDocument(body.data(), body.size());
}

// The non-negative integer after the first occurrence of key; -1 when none.
int64_t NumberAfter(const std::string& text, const std::string& key) {
    // An empty key is found at position 0, so the number is then read from the start of the text.
    size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    const char* start = text.c_str() + at + key.size();
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n') ++start;
    // Rejects a sign as well as missing digits, so -1 can only mean "no number". Parsing stops at
    // the first character that is no digit: "2048</D:quota>" gives 2048.
    if (!std::isdigit(static_cast<unsigned char>(*start))) return -1;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(start, &end, 10);
    if (errno == ERANGE) return -1;
    return v;
}

// The first element of that local name (any prefix) in document order.
const net::XMLNode* FindElement(const net::XMLNode& node, const std::string& localName) {
    if (node.kind == net::XMLNode::Kind::Element) {
        // "D:quota" and "quota" both give "quota". The comparison is exact, so "quotaused" is not
        // taken for it. The returned pointer refers into the tree and is valid only as long as the
        // tree is.
        size_t colon = node.name.find(':');
        std::string local = colon == std::string::npos ? node.name : node.name.substr(colon + 1);
        if (local == localName) return &node;
    }
    for (const auto& child : node.children)
        if (const net::XMLNode* found = FindElement(child, localName)) return found;
    return nullptr;
}

// The quota numbers (512-byte blocks) of an answer; -1 for one that is missing.
void QuotaNumbers(const std::vector<uint8_t>& body, int64_t& total, int64_t& used) {
    // Servers write the properties under any prefix, or with a default
    // namespace and none; read as XML they are found either way.
    if (std::optional<net::XMLNode> tree = net::ParseXMLDocument(body.data(), body.size())) {
        auto number = [&](const char* name) -> int64_t {
            // The empty key makes NumberAfter read the element's own text from its beginning.
            const net::XMLNode* element = FindElement(*tree, name);
            return element ? NumberAfter(NodeText(*element), "") : -1;
        };
        total = number("quota");
        used = number("quotaused");
        return;
    }
    // Fallback for a body that is not well-formed XML. The ">" in the key keeps "quota>" from
    // matching inside "quotaused>", whichever of the two comes first.
    std::string text(body.begin(), body.end());
    total = NumberAfter(text, "quota>");
    used = NumberAfter(text, "quotaused>");
}

}  // namespace

std::string DAVAccess::propfind(const std::string& url, const std::string& body,
                                std::optional<std::string> memberName, std::optional<std::string> password,
                                std::vector<uint8_t>& responseData) {
    std::optional<net::URLParts> parsed = net::ParseURL(net::EscapeIllegalURLCharacters(url));
    // Credentials are stored before the URL is checked, so even a call that ends with "invalidURL"
    // replaces them. Reading both back makes the client look up those that were passed as nullopt.
    storeCredentials(std::move(memberName), std::move(password));
    (void)this->memberName();
    (void)this->password();
    if (!parsed || parsed->host.empty()) return "invalidURL";
    DAVRequestParam record;
    record.method = "PROPFIND";
    record.urlParam = parsed->text;
    record.propfindType = body;
    makeHTTPRequest(record);
    // "0" stands for a request that ended without any status.
    std::string status = record.statusCode.value_or("0");
    // The caller's buffer is written only for a 207 with a body; otherwise it keeps what it held.
    if (status == "207" && record.responseData) responseData = *record.responseData;
    return status;
}

// Appends to names without clearing it. A 207 whose body does not parse still returns "207" and
// adds nothing, so the status alone does not prove that a listing was read.
std::string DAVAccess::listDirectory(std::vector<std::string>& names, const std::string& url,
                                     std::optional<std::string> memberName, std::optional<std::string> password) {
    std::vector<uint8_t> body;
    std::string status = propfind(url, kListingBody, std::move(memberName), std::move(password), body);
    if (status != "207") return status;
    std::optional<net::XMLNode> tree = ParseMultistatus(body);
    if (!tree) return status;
    std::string own = url;
    if (!own.empty() && own.back() == '/') own.pop_back();
    std::optional<net::URLParts> ownURL = net::ParseURL(net::EscapeIllegalURLCharacters(own));
    std::string ownPath = Lower(ownURL ? ownURL->path : own);
    for (const auto& response : tree->children)
        for (const auto& child : response.children) {
            if (child.kind != net::XMLNode::Kind::Element || Lower(child.name) != "d:href") continue;
            std::string href = NodeText(child);
            // An href may be a whole URL or a path.
            std::optional<net::URLParts> hrefURL = net::ParseURL(href);
            std::string hrefPath = hrefURL ? hrefURL->path : href;
            // Servers write a collection's own href with a trailing "/";
            // the collection is never one of its own members.
            if (hrefPath.size() > 1 && hrefPath.back() == '/') hrefPath.pop_back();
            // Lower case serves the comparison only; the name is taken from the href as the server
            // wrote it.
            if (Lower(hrefPath) != ownPath) names.push_back(net::LastPathComponent(href));
        }
    return status;
}

std::string DAVAccess::getFileAttributes(DAVResourceRecord& attributes, const std::string& url,
                                         std::optional<std::string> memberName,
                                         std::optional<std::string> password) {
    // Refused before anything is sent or any credential is stored; the returned text is not an
    // HTTP status.
    if (!url.empty() && url.back() == '/') return "FileURLExpected";
    std::vector<uint8_t> body;
    std::string status = propfind(url, kAttributesBody, std::move(memberName), std::move(password), body);
    if (status != "207") return status;
    // When the body does not parse or holds no response, attributes stays as the caller passed it,
    // although "207" is returned.
    if (auto parsed = parseResourceRecords(body))
        for (const auto& record : *parsed) attributes = record;  // the last response wins
    return status;
}

std::string DAVAccess::getDirAttributes(std::vector<DAVResourceRecord>& records, const std::string& url,
                                        std::optional<std::string> memberName,
                                        std::optional<std::string> password) {
    std::vector<uint8_t> body;
    std::string status = propfind(url, kAttributesBody, std::move(memberName), std::move(password), body);
    if (status != "207") return status;
    // Appends, and filters nothing: if the server describes the collection itself, that record is
    // among them, unlike in listDirectory.
    if (auto parsed = parseResourceRecords(body)) records.insert(records.end(), parsed->begin(), parsed->end());
    return status;
}

// Runs its own exchange with the credentials passed in and leaves the client's stored ones alone.
// A transport failure, a refused login, a status outside 2xx and an unusable body all give
// nullopt, so the caller cannot tell them apart.
std::optional<DAVQuota> DAVAccess::getQuotaDictionaryForVaultbox(const std::string& memberName,
                                                                 const std::string& password) {
    std::string base = storageServiceURL();
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The member's collection, written as one.
    std::string url = base + "/" + net::EscapePathSegment(memberName) + "/";
    net::HTTPRequest request("PROPFIND", url);
    // Depth 0 limits the answer to the member's collection itself, without its contents.
    request.setHeaderField("Depth", "0");
    request.setHeaderField("Content-Type", "text/xml");
    request.setHeaderField("User-Agent", userAgent());
    // The array ends with a NUL that is not part of the XML, hence the -1.
    request.setBody(std::vector<uint8_t>(kQuotaBody, kQuotaBody + sizeof kQuotaBody - 1));

    net::HTTPExchangeOptions options;
    // 1 << 20 is 1048576 bytes, far more than a quota answer needs.
    options.maxBodyBytes = 1 << 20;
    // The time limits hold for each exchange, so a query that is challenged can take up to two
    // rounds of them.
    options.connectTimeoutSeconds = mSynchronousTimeLimit.load();
    options.stallTimeoutSeconds = mSynchronousTimeLimit.load();
    net::HTTPResponse response;
    if (net::PerformHTTPExchange(request, response, options) != net::HTTPOutcome::Completed) return std::nullopt;
    // Only a challenge is answered, once, in a scheme the server offered.
    if (response.statusCode == 401) {
        // Adds the answer to the same request object, which is then sent again with its body and
        // other headers unchanged.
        if (!net::AddHTTPAuthentication(request, response, memberName, password, allowsBasicWithoutTLS()))
            return std::nullopt;
        if (net::PerformHTTPExchange(request, response, options) != net::HTTPOutcome::Completed) return std::nullopt;
        // A second 401 means the credentials were refused; there is no third attempt.
        if (response.statusCode == 401) return std::nullopt;
    }
    if (response.statusCode < 200 || response.statusCode > 299) return std::nullopt;
    return quotaFromAnswer(response.body);
}

// One record for each child of the root element, in document order. Nullopt means the body is not
// XML, while an empty vector means a root without children.
std::optional<std::vector<DAVResourceRecord>> DAVAccess::parseResourceRecords(const std::vector<uint8_t>& body) {
    std::optional<net::XMLNode> tree = ParseMultistatus(body);
    if (!tree) return std::nullopt;
    std::vector<DAVResourceRecord> records;
    for (const auto& response : tree->children) records.push_back(ParseRespTree(response));
    return records;
}

std::optional<DAVQuota> DAVAccess::quotaFromAnswer(const std::vector<uint8_t>& body) {
    // -1 marks a number as not found, which keeps a real 0 (nothing used yet) a valid answer.
    int64_t total = -1, used = -1;
    QuotaNumbers(body, total, used);
    // The server counts 512-byte blocks.
    constexpr int64_t kLimit = INT64_MAX / 512;
    // Checked before multiplying: 18014398509481983 blocks is the most whose byte count still fits
    // in int64_t.
    if (total < 0 || used < 0 || total > kLimit || used > kLimit) return std::nullopt;
    DAVQuota quota;
    // For example, 2048 blocks in total and 512 used give 1048576 bytes, 262144 used and 786432
    // available. With 3000 used, available is 0.
    quota.totalQuota = total * 512;
    quota.usedQuota = used * 512;
    // A member past the quota has nothing free, not less than nothing.
    quota.availableQuota = std::max<int64_t>(total - used, 0) * 512;
    return quota;
}

// Each of these three functions runs a whole query and blocks for it, so a caller needing several
// numbers should take them from one getQuotaDictionaryForVaultbox call. -1 means unknown, 0 means
// full.
int64_t DAVAccess::VaultboxQuotaAvailableInBytesForUser(const std::string& memberName, const std::string& password) {
    auto q = getQuotaDictionaryForVaultbox(memberName, password);
    return q ? q->availableQuota : -1;
}

// May be larger than the total, since only the available count is held at 0.
int64_t DAVAccess::VaultboxQuotaUsedInBytesForUser(const std::string& memberName, const std::string& password) {
    auto q = getQuotaDictionaryForVaultbox(memberName, password);
    return q ? q->usedQuota : -1;
}

int64_t DAVAccess::VaultboxTotalQuotaInBytesForUser(const std::string& memberName, const std::string& password) {
    auto q = getQuotaDictionaryForVaultbox(memberName, password);
    return q ? q->totalQuota : -1;
}

}  // namespace torvel::share
