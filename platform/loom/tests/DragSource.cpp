// A window of another program that starts a drag of files, for the window
// tests: a press in it starts the window system's drag of the files named
// on the command line (as file addresses; an argument beginning "http://"
// or "https://" as that web address), the release wherever the pointer
// is drops them. It writes "ready" when its window shows and, after the
// drop, "dropped <action>" (copy, move, link or none), then ends.
//   torvel_drag_source <window title> <file>...
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSourceWindow : public QWidget {
public:
    explicit DragSourceWindow(QList<QUrl> urls) : mUrls(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || mDragging)
            return;
        mDragging = true;
        auto* data = new QMimeData;
        data->setUrls(mUrls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        const char* name = action == Qt::CopyAction   ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("dropped %s\n", name);
        std::fflush(stdout);
        // The drag ends here for this side, but the program that took the
        // drop reads the files' addresses from this one now: like any
        // program, it stays a while (the test ends it sooner).
        QTimer::singleShot(15000, qApp, &QApplication::quit);
    }

    void showEvent(QShowEvent*) override
    {
        std::printf("ready\n");
        std::fflush(stdout);
    }

private:
    QList<QUrl> mUrls;
    bool mDragging = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: torvel_drag_source <window title> <file>...\n");
        return 2;
    }
    QList<QUrl> urls;
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("http://")) || argument.startsWith(QLatin1String("https://")))
            urls.append(QUrl(argument));
        else
            urls.append(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()));
    }
    DragSourceWindow window(urls);
    window.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    window.resize(160, 120);
    window.move(0, 0);
    window.show();
    return application.exec();
}
