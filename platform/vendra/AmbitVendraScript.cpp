/*
 * Runs JavaScript through Qt's QJSEngine, keeping each compiled script as a Context, with an
 * engine of its own, in one process-wide Component. A script object holds only the number of its
 * context, 0 when it has none. execute and executeHandlerWithName go through validate, which loads
 * the file and compiles the text where needed; the source runs only after that, under a Watchdog.
 * Values cross as LMVendraEventDescriptor through toValue and fromValue. The component has to be
 * opened before an engine is made, since opening it also supplies Qt's application object.
 */
#include "platform/vendra/AmbitVendraScript.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/vendra/VDDesktop.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QJSValueIterator>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// What a stored (compiled) script file starts with.
constexpr std::string_view kStoredMagic = "VNDRscpt\n";
// Statuses of the component other than a script error.
constexpr int32_t kBadStorage = -1752;
constexpr int32_t kHandlerNotFound = -1708;
// A script that runs longer than this is stopped (a script error).
constexpr auto kRunLimit = std::chrono::seconds(60);

// The object scripts reach the desktop through.
class VendraSystem : public QObject {
    Q_OBJECT
public:
    // Q_INVOKABLE is what makes a method callable from a script. The class is declared in a .cpp
    // file, so its meta-object code comes in through the .moc include at the end.
    Q_INVOKABLE bool run(const QString& program, const QStringList& arguments)
    {
        return VDStartProgram(program.toStdString(), toVector(arguments));
    }
    Q_INVOKABLE bool openApplication(const QString& desktopID, const QStringList& arguments)
    {
        return VDStartDesktopEntry(desktopID.toStdString(), toVector(arguments));
    }

private:
    static std::vector<std::string> toVector(const QStringList& list)
    {
        std::vector<std::string> out;
        for (const QString& item : list)
            out.push_back(item.toStdString());
        return out;
    }
};

// One compiled script: the source is kept as text and evaluated later in this same engine, so
// globals set by one run are still there for the next handler call.
struct Context {
    std::string source;
    std::unique_ptr<QJSEngine> engine;
    // Set only after the top level has finished without error; after a failed run the next handler
    // call runs it again.
    bool ran = false;
};

struct Component {
    // Map nodes stay where they are, so a Context& held during a run survives the adding of other
    // contexts.
    std::map<uint32_t, Context> contexts;
    // Starts at 1 because a script uses 0 for having no context.
    uint32_t next = 1;
};

// Gives the slot itself, so defaultComponent can fill it. Reading it opens nothing, which lets
// disposeContextID look without creating a component.
Component*& componentInstance()
{
    static Component* instance = nullptr;
    return instance;
}

Component* component()
{
    return reinterpret_cast<Component*>(AmbitVendraScript::defaultComponent());
}

LMRef<LMString> localizedReason(std::string_view key)
{
    LMBundle* bundle = LMBundle::mainBundle();
    // Without a main bundle the English key itself serves as the message.
    if (!bundle)
        return LMString::string(std::string(key));
    return bundle->localizedStringForKey(key, "", "VendraScriptKit");
}

[[noreturn]] void raiseStatus(int32_t status)
{
    LMException::raise(LMVendraScriptException, "%d", status);
}

// A syntax check that runs nothing: the Function constructor parses the
// source it is given as an argument.
bool compiles(QJSEngine& engine, const std::string& source)
{
    QJSValue constructor = engine.globalObject().property(QStringLiteral("Function"));
    QJSValue made = constructor.callAsConstructor({QJSValue(QString::fromStdString(source))});
    return !made.isError() && !engine.hasError();
}

// Stops the engine's script when it runs past the limit.
class Watchdog {
public:
    // The thread starts in the body, once the lock, condition and flag it uses are constructed.
    explicit Watchdog(QJSEngine& engine) : mEngine(engine)
    {
        mThread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mLock);
            // The wait gives false only when the limit passes with mFinished still unset; a script
            // that ends in time wakes it early.
            if (!mDone.wait_for(lock, kRunLimit, [this] { return mFinished; }))
                mEngine.setInterrupted(true);
        });
    }
    ~Watchdog()
    {
        {
            // The flag changes under the lock, so the change cannot fall between the thread's test
            // of it and its wait, where the wake-up would be lost.
            std::lock_guard<std::mutex> lock(mLock);
            mFinished = true;
        }
        mDone.notify_all();
        mThread.join();
        // Only after the join can the thread no longer set the flag. An interrupt left standing
        // would stop the engine's next script too.
        mEngine.setInterrupted(false);
    }

private:
    QJSEngine& mEngine;
    std::mutex mLock;
    std::condition_variable mDone;
    bool mFinished = false;
    std::thread mThread;
};

std::unique_ptr<QJSEngine> makeEngine()
{
    auto engine = std::make_unique<QJSEngine>();
    engine->installExtensions(QJSEngine::ConsoleExtension);
    // The object has no parent, so the engine owns it and deletes it.
    QJSValue system = engine->newQObject(new VendraSystem);
    engine->globalObject().setProperty(QStringLiteral("system"), system);
    return engine;
}

QJSValue toValue(QJSEngine& engine, const LMVendraEventDescriptor& value)
{
    switch (value.descriptorType()) {
    case LMVendraEventDescriptor::typeText:
        // A text descriptor must hold a string here, as the optional is dereferenced untested.
        return QJSValue(QString::fromStdString(*value.stringValue()));
    case LMVendraEventDescriptor::typeNumber:
        return QJSValue(value.numberValue());
    case LMVendraEventDescriptor::typeBoolean:
        return QJSValue(value.numberValue() != 0);
    case LMVendraEventDescriptor::typeList: {
        QJSValue array = engine.newArray(static_cast<uint>(value.items().size()));
        for (size_t i = 0; i < value.items().size(); ++i)
            array.setProperty(static_cast<quint32>(i), toValue(engine, value.items()[i]));
        return array;
    }
    default:
        return QJSValue(QJSValue::NullValue);
    }
}

std::optional<LMVendraEventDescriptor> fromValue(const QJSValue& value, int depth = 0)
{
    // Bounds the recursion for arrays that contain themselves: with a = [a], the call at depth 65
    // gives none, and the level above stores a default descriptor in its place.
    if (depth > 64)
        return std::nullopt;
    if (value.isString())
        return LMVendraEventDescriptor::text(value.toString().toStdString());
    if (value.isBool())
        return LMVendraEventDescriptor::boolean(value.toBool());
    if (value.isNumber())
        return LMVendraEventDescriptor::number(value.toNumber());
    if (value.isArray()) {
        std::vector<LMVendraEventDescriptor> items;
        const quint32 length = value.property(QStringLiteral("length")).toUInt();
        // An element without a descriptor keeps its position: [1, function] becomes a list of the
        // number 1 and a default descriptor, while a function on its own gives none.
        for (quint32 i = 0; i < length; ++i)
            items.push_back(fromValue(value.property(i), depth + 1).value_or(LMVendraEventDescriptor()));
        return LMVendraEventDescriptor::list(std::move(items));
    }
    if (value.isNull() || value.isUndefined())
        return LMVendraEventDescriptor();
    // Objects and functions have no descriptor.
    return std::nullopt;
}

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Tests the input stream, not the output: copying an empty file sets the fail bit on bytes
    // alone, and such a file is returned as an empty string.
    if (in.bad())
        return std::nullopt;
    return bytes.str();
}

// Runs the context's top level once, so its handlers exist.
void runTopLevel(Context& context, QJSValue* result)
{
    Watchdog watchdog(*context.engine);
    QJSValue value = context.engine->evaluate(QString::fromStdString(context.source));
    // An Error object counts as failure even when it is merely the script's last value. The
    // interrupt has to be tested here, while the watchdog lives, because its destructor clears it.
    if (value.isError() || context.engine->hasError() || context.engine->isInterrupted()) {
        // Clears the pending error so that the engine can be used again after the raise.
        context.engine->catchError();
        LMException::raise(LMVendraScriptExecuteException, "%@",
                           localizedReason("The script was unable to execute.").get());
    }
    context.ran = true;
    if (result)
        *result = value;
}

} // namespace

uintptr_t AmbitVendraScript::defaultComponent()
{
    Component*& instance = componentInstance();
    if (!instance) {
        // The engine stands on Qt's application object; a program without
        // one (a tool, a test) gets a plain one with the component.
        if (!QCoreApplication::instance()) {
            // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
            // these must outlast this call.
            static int argc = 1;
            static char name[] = "torvel";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        instance = new Component;
    }
    return reinterpret_cast<uintptr_t>(instance);
}

bool AmbitVendraScript::storeCompiledScript(const std::string& text, const std::string& path)
{
    // Opened for its side effect: the engine below needs the application object.
    if (!defaultComponent())
        return false;
    QJSEngine engine;
    // Checked before the file is opened, since opening truncates it; source that does not compile
    // leaves an existing file as it was.
    if (!compiles(engine, text))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kStoredMagic << text;
    // Closing flushes the buffer, so a late write error still shows in the state returned below.
    out.close();
    return static_cast<bool>(out);
}

AmbitVendraScript::AmbitVendraScript(std::optional<std::string> text) : mText(std::move(text)) {}

AmbitVendraScript AmbitVendraScript::withContentsOfFile(const std::string& path)
{
    AmbitVendraScript script;
    script.mFileName = path;
    return script;
}

AmbitVendraScript AmbitVendraScript::withContentsOfURL(const std::string& url)
{
    AmbitVendraScript script;
    script.mURL = url;
    return script;
}

AmbitVendraScript::~AmbitVendraScript()
{
    disposeContextID();
}

// The cast is needed because text() may load the file, which changes the source object. The
// context number is not copied: each destructor erases its own context, and a shared one would
// vanish with the first.
AmbitVendraScript::AmbitVendraScript(const AmbitVendraScript& other) : mText(const_cast<AmbitVendraScript&>(other).text())
{
    mFileName = other.mFileName;
    mURL = other.mURL;
}

AmbitVendraScript::Archive AmbitVendraScript::encode()
{
    return Archive{text(), mFileName, mURL};
}

AmbitVendraScript AmbitVendraScript::decode(const Archive& archive)
{
    AmbitVendraScript script(archive.text);
    script.mFileName = archive.fileName;
    script.mURL = archive.url;
    return script;
}

std::optional<std::string> AmbitVendraScript::text()
{
    if (needToLoad())
        load();
    return mText;
}

void AmbitVendraScript::setText(std::optional<std::string> text)
{
    mText = std::move(text);
    mNeedsRecompile = true;
}

void AmbitVendraScript::setFileName(std::optional<std::string> path)
{
    mFileName = std::move(path);
    mText.reset();
}

void AmbitVendraScript::setURL(std::optional<std::string> url)
{
    mURL = std::move(url);
    mText.reset();
}

void AmbitVendraScript::disposeContextID()
{
    // Uses componentInstance rather than component, so destroying a script never opens the
    // component.
    if (Component* open = componentInstance(); open && mContextID != 0)
        open->contexts.erase(mContextID);
    mContextID = 0;
}

bool AmbitVendraScript::needToLoad() const
{
    // Text already held does not count: while a place is set and there is no context, the file is
    // read again on each call that needs it.
    return mContextID == 0 && (mURL || (mFileName && !mFileName->empty()));
}

bool AmbitVendraScript::needToCompile() const
{
    return mNeedsRecompile && mText && !mText->empty();
}

std::optional<AmbitVendraScript::Loaded> AmbitVendraScript::loadData() const
{
    std::filesystem::path path;
    // A file name wins over a URL when both are set.
    if (mFileName && !mFileName->empty()) {
        path = *mFileName;
    } else if (mURL) {
        const QUrl url(QString::fromStdString(*mURL));
        if (!url.isValid() || !url.isLocalFile())
            return std::nullopt;
        path = url.toLocalFile().toStdString();
    } else {
        return std::nullopt;
    }
    std::error_code error;
    // Follows symbolic links and reports a missing file through error instead of throwing.
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(resolved, error))
        return std::nullopt;
    std::optional<std::string> bytes = readFile(resolved);
    if (!bytes)
        return std::nullopt;
    // The marker is 9 bytes long, so a stored "f()" is a 12-byte file and substr(9) gives back
    // "f()". A file shorter than the marker compares unequal and is taken as text.
    if (bytes->compare(0, kStoredMagic.size(), kStoredMagic) == 0)
        return Loaded{Kind::Compiled, bytes->substr(kStoredMagic.size())};
    return Loaded{Kind::Text, std::move(*bytes)};
}

bool AmbitVendraScript::load()
{
    if (!needToLoad())
        return true;
    std::optional<Loaded> data = loadData();
    if (!data)
        return false;
    disposeContextID();
    if (data->kind == Kind::Text) {
        // Also marks the script for recompiling, so validate goes on to compile the new text.
        setText(std::move(data->bytes));
        return true;
    }
    Component* open = component();
    if (!open)
        return false;
    Context context;
    context.engine = makeEngine();
    // The stored form is source behind a marker, so it is parsed again here. On failure the raise
    // comes before a number is taken, and the engine goes with the local context.
    if (!compiles(*context.engine, data->bytes))
        raiseStatus(kBadStorage);
    context.source = std::move(data->bytes);
    mContextID = open->next++;
    open->contexts.emplace(mContextID, std::move(context));
    // mText may still hold older text; with the flag left set, validate would compile that over
    // the context just loaded.
    mNeedsRecompile = false;
    return true;
}

bool AmbitVendraScript::compile()
{
    Component* open = component();
    // False also means there was nothing to do, as when the script is already compiled.
    if (!needToCompile() || !open || !mNeedsRecompile)
        return false;
    // The old context goes first, so text that fails to compile leaves the script with none; the
    // flag stays set and the next validate tries again.
    disposeContextID();
    Context context;
    context.engine = makeEngine();
    if (!compiles(*context.engine, *mText))
        LMException::raise(LMVendraScriptCompileException, "%@",
                           localizedReason("Unable to compile the script.").get());
    context.source = *mText;
    mContextID = open->next++;
    open->contexts.emplace(mContextID, std::move(context));
    mNeedsRecompile = false;
    return true;
}

// The results of load and compile are not used: what counts is whether a context exists at the
// end. Both can raise, so callers may see an exception instead of false.
bool AmbitVendraScript::validate()
{
    if (needToLoad())
        load();
    if (needToCompile())
        compile();
    return componentInstance() && mContextID != 0;
}

std::optional<LMVendraEventDescriptor> AmbitVendraScript::execute()
{
    if (!validate())
        return std::nullopt;
    Context& context = componentInstance()->contexts.at(mContextID);
    QJSValue result;
    // Runs the source on each call, whatever ran says, in the same engine as before.
    runTopLevel(context, &result);
    return fromValue(result);
}

std::optional<LMVendraEventDescriptor> AmbitVendraScript::executeHandlerWithName(
    const std::string& name, const std::vector<LMVendraEventDescriptor>& arguments)
{
    if (name.empty())
        return std::nullopt;
    if (!validate())
        return std::nullopt;
    Context& context = componentInstance()->contexts.at(mContextID);
    if (!context.ran)
        runTopLevel(context, nullptr);
    // Top-level function declarations become properties of the global object once the source has
    // been evaluated, hence the run above.
    QJSValue handler = context.engine->globalObject().property(QString::fromStdString(name));
    if (!handler.isCallable())
        raiseStatus(kHandlerNotFound);
    QJSValueList values;
    for (const LMVendraEventDescriptor& argument : arguments)
        values.append(toValue(*context.engine, argument));
    QJSValue result;
    {
        // The handler gets a time limit of its own, so a first call may take up to 60 seconds for
        // the top level and 60 more here.
        Watchdog watchdog(*context.engine);
        result = handler.call(values);
    }
    if (result.isError() || context.engine->hasError()) {
        context.engine->catchError();
        LMException::raise(LMVendraScriptExecuteException, "%@",
                           localizedReason("The script was unable to execute.").get());
    }
    return fromValue(result);
}

#include "AmbitVendraScript.moc"
