#pragma once
// One script of the host's scripting language (JavaScript here), given as
// source text, as a file path or as a file URL. The script is loaded from
// its file when first needed, compiled on the first validate (or run), run
// whole, or one of its handlers (a top-level function) is called by name
// with a list of values.
//
// A script file holds source text, or a compiled script: the stored form
// the component writes (storeCompiledScript), which loads without its text.
//
// Scripts reach the rest of the desktop only through the "system" object:
//   system.run(program, [arguments...])        a program on PATH
//   system.openApplication(entry, [arguments...]) a desktop entry
// both started with an argument vector, never through a shell, answering
// whether it started. Values reach a script as arguments, never as source.
//
// Failures of the component raise LMException: "LMVendraScriptCompileException"
// ("Unable to compile the script.") for a script that does not compile,
// "LMVendraScriptExecuteException" ("The script was unable to execute.") for
// one that throws while it runs, "LMVendraScriptException" with the status
// ("%d") for every other failure.
#include "platform/vendra/LMVendraEventDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The status of a script error, which the named exceptions stand for.
inline constexpr int32_t kVendraScriptError = -1753;

class AmbitVendraScript {
public:
    // The process-wide scripting component: opened on the first call and
    // left open; 0 when it cannot be opened (the next call tries again).
    static uintptr_t defaultComponent();
    // Writes source text as a compiled script file; false when it does not
    // compile or cannot be written.
    static bool storeCompiledScript(const std::string& text, const std::string& path);

    explicit AmbitVendraScript(std::optional<std::string> text = std::nullopt);
    static AmbitVendraScript withContentsOfFile(const std::string& path);
    static AmbitVendraScript withContentsOfURL(const std::string& url);
    ~AmbitVendraScript();
    // A copy holds the text (loaded first when needed), file name and URL;
    // never the compiled script.
    AmbitVendraScript(const AmbitVendraScript& other);
    AmbitVendraScript& operator=(const AmbitVendraScript&) = delete;

    // The archive form: the text, the file name and the URL, each present
    // or not; a script decoded from it is compiled anew.
    struct Archive {
        std::optional<std::string> text;
        std::optional<std::string> fileName;
        std::optional<std::string> url;
    };
    Archive encode();
    static AmbitVendraScript decode(const Archive& archive);

    // The source text, after loading the script when needed; none for a
    // compiled script.
    std::optional<std::string> text();
    void setText(std::optional<std::string> text);
    const std::optional<std::string>& fileName() const noexcept { return mFileName; }
    const std::optional<std::string>& url() const noexcept { return mURL; }
    // Replace the place and drop the text; the compiled script stays until
    // disposeContextID.
    void setFileName(std::optional<std::string> path);
    void setURL(std::optional<std::string> url);
    bool needsRecompile() const noexcept { return mNeedsRecompile; }
    void setNeedsRecompile(bool flag) noexcept { mNeedsRecompile = flag; }
    uint32_t contextID() const noexcept { return mContextID; }
    void disposeContextID();

    bool needToLoad() const;
    bool needToCompile() const;
    bool load();
    bool compile();
    bool validate();
    // The script's value; none when it is not valid or its value has no
    // descriptor.
    std::optional<LMVendraEventDescriptor> execute();
    // The handler's answer; none for an absent or empty name, or when the
    // script is not valid.
    std::optional<LMVendraEventDescriptor> executeHandlerWithName(
        const std::string& name, const std::vector<LMVendraEventDescriptor>& arguments);

private:
    enum class Kind { None, Text, Compiled };
    struct Loaded {
        Kind kind;
        std::string bytes;
    };
    // The script file's bytes and kind; none when there is no readable file.
    std::optional<Loaded> loadData() const;

    std::optional<std::string> mText;
    std::optional<std::string> mFileName;
    std::optional<std::string> mURL;
    bool mNeedsRecompile = true;
    uint32_t mContextID = 0;
};
