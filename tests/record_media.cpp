// Keeps a queue's printer-attributes answer in a file, as the media tests
// read it back: a fixture for a driver's queue, made once where the driver
// is installed (lpadmin -p NAME -m MODEL -v socket://127.0.0.1:9), then
// read with RecordedMedia everywhere. The answer is kept as the program
// reads it live: with the PPD's margins for custom sizes added as the
// entry a driverless printer gives.
//
// usage: record_media QUEUE FILE

#include "print/Spooler.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: record_media QUEUE FILE\n");
        return 2;
    }
    try {
        if (!RecordMedia(args[1], args[2])) {
            std::fprintf(stderr, "record_media: no queue %s, or %s cannot be written\n", qPrintable(args[1]),
                         qPrintable(args[2]));
            return 1;
        }
    } catch (const EPrinter& e) {
        std::fprintf(stderr, "record_media: %s\n", qPrintable(e.Message));
        return 1;
    }
    return 0;
}
