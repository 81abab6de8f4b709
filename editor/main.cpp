// velquor: the timing diagram editor.
#include "base/qtnotices.h"
#include "canvas/fonts.h"
#include "files/filechecks.h"
#include "widgets/devicepixels.h"
#include "window/desktop.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] = "Usage: velquor [FILE.vqd]\n"
                          "Opens the timing diagram editor, with FILE when its extension is .vqd.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help  Displays help on commandline options.\n"
                          "  --version   Displays version information.\n";

bool isOption(const char *arg, const char *name) { return std::strcmp(arg, name) == 0; }

// Answered before the application starts, so that neither needs a display.
int answerInformation(int argc, char *argv[])
{
    for (int i = 1; i < argc && !isOption(argv[i], "--"); ++i) {
        if (isOption(argv[i], "--help") || isOption(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (isOption(argv[i], "--version")) {
            std::printf("velquor %s\n", VELQUOR_VERSION);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int answered = answerInformation(argc, argv); answered >= 0)
        return answered;
    useDevicePixels();
    qtnotices::dropHarmless();
    filechecks::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setApplicationVersion(QStringLiteral(VELQUOR_VERSION));
    // Qt has taken its own options (-style, -platform, ...) out; anything else is a mistake.
    // "--" ends the options: what follows is a file name, even one that starts with "-".
    QStringList arguments;
    bool optionsEnded = false;
    for (const QString &arg : QApplication::arguments().mid(1)) {
        if (!optionsEnded && arg == u"--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 1 && arg.startsWith(u'-')) {
            const QString name = arg.mid(arg.startsWith(u"--") ? 2 : 1);
            std::fprintf(stderr, "velquor: Unknown option '%s'. Try 'velquor --help'.\n", qPrintable(name));
            return 2;
        }
        arguments << arg;
    }
    fonts::ensureLoaded();
    QtDesktop desktop;
    TForm1 form(desktop, arguments);
    form.createHelper();
    form.show();
    return app.exec();
}
