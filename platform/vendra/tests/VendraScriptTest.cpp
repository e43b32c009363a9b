/*
 * Exercises the script class from compiling to archiving: when a text is compiled, how values pass
 * into handlers and back, which exceptions failures raise, and where a script's source comes from.
 * The context identifier serves as the witness throughout: 0 means nothing is compiled, and a
 * changed number means a new compilation. The last test runs a real program to show that its
 * arguments arrive unchanged.
 */
#include "platform/loom/foundation/LMException.h"
#include "platform/vendra/AmbitVendraScript.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using torvel::testsupport::ReadFileText;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;
using Desc = LMVendraEventDescriptor;

namespace {

// Joins the exception's name and reason with a colon so that one comparison covers both.
// Exceptions of other types pass through and fail the test.
std::string raisedName(const std::function<void()>& call)
{
    try {
        call();
    } catch (const LMException& e) {
        return e.name() + ":" + e.reason()->utf8();
    }
    return "nothing";
}

} // namespace

TEST(VendraScript, CompilesOnFirstValidateAndCallsHandlersWithValuesNotSource)
{
    // The handler hands back each argument in a way that shows its type: adding 1 needs a number,
    // and the length and first element need a real list.
    AmbitVendraScript script(std::string("function echo(a, b, list) { return [a, b + 1, list.length, list[0]]; }"));
    EXPECT_EQ(script.contextID(), 0u);
    EXPECT_TRUE(script.needToCompile());
    ASSERT_TRUE(script.validate());
    EXPECT_NE(script.contextID(), 0u);
    EXPECT_FALSE(script.needsRecompile());

    // A text that would break out of a string literal arrives as it is.
    const std::string odd = "\"); throw 1; (\"' $(touch x)";
    auto answer = script.executeHandlerWithName(
        "echo", {Desc::text(odd), Desc::number(41), Desc::list({Desc::text("/tmp/a b.mov")})});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->descriptorType(), Desc::typeList);
    ASSERT_EQ(answer->items().size(), 4u);
    EXPECT_EQ(answer->items()[0].stringValue(), odd);
    // 41 + 1 gives "42"; had the number arrived as text, the script would have joined the two into
    // "411".
    EXPECT_EQ(answer->items()[1].stringValue(), "42");
    EXPECT_EQ(answer->items()[2].stringValue(), "1");
    EXPECT_EQ(answer->items()[3].stringValue(), "/tmp/a b.mov");

    // An empty handler name gives no answer, and raises nothing.
    EXPECT_FALSE(script.executeHandlerWithName("", {}));
    // Changing the text compiles again at the next validate.
    const uint32_t first = script.contextID();
    script.setText(std::string("6 * 7"));
    // Setting the text leaves the old compiled script in place; the execute on the next line is
    // what replaces it.
    EXPECT_EQ(script.contextID(), first);
    ASSERT_TRUE(script.execute());
    EXPECT_NE(script.contextID(), first);
    EXPECT_EQ(script.execute()->stringValue(), "42");
}

TEST(VendraScript, FailuresRaiseTheirNamedExceptions)
{
    struct Case {
        const char* source;
        const char* handler;
        const char* raised;
    };
    // A null handler runs the script as a whole. The third source compiles and fails only when f
    // is called, while the fourth has no handler g, which raises a different exception with a
    // number as its reason.
    const Case cases[] = {
        {"function (", nullptr, "LMVendraScriptCompileException:Unable to compile the script."},
        {"throw new Error('no')", nullptr, "LMVendraScriptExecuteException:The script was unable to execute."},
        {"function f() { return undefinedName.x; }", "f",
         "LMVendraScriptExecuteException:The script was unable to execute."},
        {"function f() { return 1; }", "g", "LMVendraScriptException:-1708"},
    };
    for (const Case& c : cases) {
        AmbitVendraScript script{std::string(c.source)};
        EXPECT_EQ(raisedName([&] {
                      if (c.handler)
                          script.executeHandlerWithName(c.handler, {});
                      else
                          script.execute();
                  }),
                  c.raised)
            << c.source;
    }
    // An empty text or none compiles nothing and is not valid.
    AmbitVendraScript empty{std::string()};
    EXPECT_FALSE(empty.validate());
    // Nothing to run is an empty answer, not an exception, unlike a text that does not compile.
    EXPECT_FALSE(empty.execute());
}

TEST(VendraScript, FilesPathOverAddressCompiledFilesAndArchives)
{
    TempFolder folder("vendra");
    ASSERT_TRUE(WriteFileText(folder / "a.js", "'from a'"));
    ASSERT_TRUE(WriteFileText(folder / "b.js", "'from b'"));
    // The stored file is used twice below: as a script without text, and as the new address of a
    // script that has already run.
    ASSERT_TRUE(AmbitVendraScript::storeCompiledScript("function hello(n) { return 'hello ' + n; }",
                                                       folder / "c.scpt"));
    // A source that does not compile is reported by false here, where executing it would raise.
    EXPECT_FALSE(AmbitVendraScript::storeCompiledScript("function (", folder / "bad.scpt"));

    // The path wins over the address; an address that is no file gives none.
    AmbitVendraScript both = AmbitVendraScript::withContentsOfURL("file://" + (folder / "b.js"));
    // Both sources are set before anything is compiled, and each file answers with its own name,
    // so the result shows which was read.
    both.setFileName(folder / "a.js");
    EXPECT_EQ(both.execute()->stringValue(), "from a");
    EXPECT_FALSE(AmbitVendraScript::withContentsOfURL("http://example.invalid/a.js").validate());
    // A path that names a folder is not valid either.
    EXPECT_FALSE(AmbitVendraScript::withContentsOfFile(folder.path()).validate());

    // A compiled file runs but has no text; its archive keeps none either.
    AmbitVendraScript compiled = AmbitVendraScript::withContentsOfFile(folder / "c.scpt");
    EXPECT_FALSE(compiled.text());
    EXPECT_EQ(compiled.executeHandlerWithName("hello", {Desc::text("you")})->stringValue(), "hello you");
    EXPECT_FALSE(compiled.encode().text);
    // With no text to keep, the archive holds the file name as the way back to the script.
    EXPECT_EQ(compiled.encode().fileName, folder / "c.scpt");

    // A source file's archive and copy keep the text, never the compiled
    // script.
    AmbitVendraScript source = AmbitVendraScript::withContentsOfURL("file://" + (folder / "b.js"));
    // Validating first gives the source a compiled script, so the zero identifiers of the decoded
    // object and the copy show that it was not carried over.
    ASSERT_TRUE(source.validate());
    const AmbitVendraScript::Archive archive = source.encode();
    EXPECT_EQ(archive.text, "'from b'");
    AmbitVendraScript decoded = AmbitVendraScript::decode(archive);
    EXPECT_EQ(decoded.contextID(), 0u);
    EXPECT_TRUE(decoded.needsRecompile());
    AmbitVendraScript copy(source);
    EXPECT_EQ(copy.contextID(), 0u);
    EXPECT_EQ(copy.text(), "'from b'");

    // A new address takes effect only once the compiled script is gone.
    AmbitVendraScript moving = AmbitVendraScript::withContentsOfURL("file://" + (folder / "a.js"));
    // Running it compiles a.js, and that compiled script is what the new address does not
    // displace.
    EXPECT_EQ(moving.execute()->stringValue(), "from a");
    moving.setURL("file://" + (folder / "c.scpt"));
    // Still the old script, which has no such handler.
    EXPECT_EQ(raisedName([&] { moving.executeHandlerWithName("hello", {}); }), "LMVendraScriptException:-1708");
    // Dropping the compiled script makes the next call compile from the address set above, whose
    // handler answers "hello again".
    moving.disposeContextID();
    EXPECT_EQ(moving.executeHandlerWithName("hello", {Desc::text("again")})->stringValue(), "hello again");
}

TEST(VendraScript, StartsProgramsWithArgumentsNeverThroughAShell)
{
    TempFolder folder("vendra-run");
    const std::string record = folder / "args";
    const std::string recorder = folder / "recorder";
    // The recorder writes one argument per line to a temporary name and then renames it, so the
    // file "args" appears only once it is complete and the loop below cannot read half of it.
    ASSERT_TRUE(WriteFileText(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$0.tmp\" && mv \"$0.tmp\" " +
                                            std::string("\"$(dirname \"$0\")/args\"\n")));
    // The file is written as plain text and needs the execute permission before it can be started.
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    AmbitVendraScript script(std::string("function go(p, name) { return system.run(p, ['--subject', name]); }"));
    // If a shell read this text, the semicolon and the "$(...)" would each run touch and leave a
    // file behind; the two checks on those files would then fail.
    const std::string name = "a; touch " + (folder / "pwned") + " $(touch " + (folder / "pwned2") + ")";
    ASSERT_EQ(script.executeHandlerWithName("go", {Desc::text(recorder), Desc::text(name)})->stringValue(), "true");
    // The program may still be running when the handler returns, so this waits for its file, at
    // most 600 times 50 ms, which is 30 seconds plus the time of the checks.
    for (int i = 0; i < 600 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Two lines prove two arguments: the name with its spaces stayed in one piece.
    EXPECT_EQ(ReadFileText(record), "--subject\n" + name + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned2"));
    // A program that does not exist makes the script's call answer false; it raises no exception.
    EXPECT_EQ(script.executeHandlerWithName("go", {Desc::text(folder / "missing"), Desc::text("x")})->stringValue(),
              "false");
}
