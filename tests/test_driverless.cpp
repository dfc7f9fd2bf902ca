// Driverless printers, as a home printer is today: CUPS's reference IPP
// Everywhere printer (ippeveprinter, started by scripts/cups-test-queues)
// with the papers and margins of a photo inkjet and of printers that take
// less. What each printer received is read back, and the ink measured in
// millimetres on the paper.

#include "compose/SysUtils.h"
#include "print/PageSetup.h"
#include "print/Spooler.h"
#include "FaultyPrinter.h"
#include "Spooler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cups/cups.h>
#include <cups/raster.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

const QString kPhoto = QStringLiteral("PochifudeEvePhoto");
const QString kEnvelope = QStringLiteral("PochifudeEveEnvelope");
const QString kNoSmall = QStringLiteral("PochifudeEveNoSmall");
const QString kNoCustom = QStringLiteral("PochifudeEveNoCustom");

bool PrintersReady()
{
    try {
        const QStringList queues = PrinterQueues();
        for (const QString& queue : {kPhoto, kEnvelope, kNoSmall, kNoCustom})
            if (!queues.contains(queue)) return false;
    } catch (const EPrinter&) {
        return false;
    }
    return true;
}

// Under CI a missing printer is a failure, never a skip.
#define REQUIRE_PRINTERS()                                                                   \
    do {                                                                                     \
        if (!PrintersReady()) {                                                              \
            if (qgetenv("CI") == "true") QFAIL("the driverless test printers are missing");  \
            QSKIP("no driverless test printer: run scripts/cups-test-queues");               \
        }                                                                                    \
        const QString refused = SpoolerRefusesJobs();                                        \
        if (!refused.isEmpty()) QFAIL(qPrintable(refused));                                  \
    } while (false)

// A test that prints on a shared printer has it to itself (its CTest entry
// locks it) and reads back what arrives: a job left on it by a test before,
// cut short, would be taken for its own. Its jobs are cancelled first.
void OwnPrinter(const QString& queue)
{
    QProcess::execute(QStringLiteral("cancel"), {QStringLiteral("-a"), queue});
}

// What a printer has received, each by name and time: a printer started
// afresh numbers its documents from 1 again.
QStringList Documents(const QString& queue)
{
    QStringList documents;
    for (const QFileInfo& file : Received(queue).entryInfoList(QDir::Files, QDir::Name))
        documents << file.fileName() + u'@' + QString::number(file.lastModified().toMSecsSinceEpoch());
    return documents;
}

// The jobs of a queue the spooler has not finished with.
int PendingJobs(const QString& queue)
{
    cups_job_t* jobs = nullptr;
    const QByteArray name = queue.toUtf8();
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    return std::max(n, 0);
}

// The newest job the spooler ever had for a queue, finished ones included,
// 0 for none: a job sent has a newer one at once, so that "nothing was
// sent" needs no wait.
int NewestJob(const QString& queue)
{
    cups_job_t* jobs = nullptr;
    const QByteArray name = queue.toUtf8();
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.constData(), 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < n; ++i) newest = std::max(newest, jobs[i].id);
    cupsFreeJobs(n, jobs);
    return newest;
}

QPageSize Millimetres(double w, double h)
{
    return QPageSize(QSizeF(w, h), QPageSize::Millimeter);
}

struct Outcome {
    int exitCode = -1;
    QString errors;
};

Outcome RunBatch(const QStringList& args, const QString& locale = QStringLiteral("C.UTF-8"))
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(POCHIFUDE_BATCH), args);
    if (!process.waitForFinished(120000)) process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

// A list of one name in dir; empty when it cannot be written.
QString NamesFile(const QTemporaryDir& dir)
{
    const QString names = dir.filePath(QStringLiteral("names.csv"));
    QFile file(names);
    if (!file.open(QIODevice::WriteOnly) || file.write("山田\n") < 0) return QString();
    return names;
}

// A picture of one flat colour: a background that covers where it is put.
QString FlatPicture(const QTemporaryDir& dir)
{
    const QString file = dir.filePath(QStringLiteral("red.png"));
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(file);
    return file;
}

// The box the ink covers, in millimetres from the paper's top left, and
// the paper, from what a printer received: PWG raster or PDF.
struct Ink {
    QRectF box;
    QSizeF paper;
};

bool Inked(QRgb pixel)
{
    return qRed(pixel) < 200 || qGreen(pixel) < 200 || qBlue(pixel) < 200;
}

QRectF InkOf(const QImage& image, double millimetresPerPixel)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (!Inked(line[x])) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return QRectF();
    return QRectF(left * millimetresPerPixel, top * millimetresPerPixel, (right + 1 - left) * millimetresPerPixel,
                  (bottom + 1 - top) * millimetresPerPixel);
}

std::optional<Ink> RasterInk(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    std::optional<Ink> ink;
    if (raster && cupsRasterReadHeader2(raster, &header) && header.cupsBitsPerPixel % 8 == 0) {
        QImage image(int(header.cupsWidth), int(header.cupsHeight), QImage::Format_RGB32);
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        const int bytes = int(header.cupsBitsPerPixel / 8);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine);
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
            for (unsigned x = 0; x < header.cupsWidth; ++x) {
                const unsigned char* p = &line[x * unsigned(bytes)];
                out[x] = bytes >= 3 ? qRgb(p[0], p[1], p[2]) : qRgb(p[0], p[0], p[0]);
            }
        }
        const double mm = 25.4 / header.HWResolution[0];
        ink = Ink{InkOf(image, mm), QSizeF(header.cupsWidth * mm, header.cupsHeight * mm)};
    }
    if (raster) cupsRasterClose(raster);
    ::close(fd);
    return ink;
}

std::optional<Ink> PdfInk(const QString& file)
{
    QTemporaryDir dir;
    QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("254"), QStringLiteral("-singlefile"),
                                                   QStringLiteral("-png"), file, dir.filePath(QStringLiteral("page"))});
    const QImage image = QImage(dir.filePath(QStringLiteral("page.png"))).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    return Ink{InkOf(image, 0.1), QSizeF(image.width() * 0.1, image.height() * 0.1)};
}

// What the printer received after before, once the spooler has passed
// it on completely.
QString NewDocument(const QString& queue, const QStringList& before)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 90000) {
        QStringList now = Documents(queue);
        for (const QString& name : before) now.removeAll(name);
        if (!now.isEmpty() && PendingJobs(queue) == 0) return Received(queue).filePath(now.last().section(u'@', 0, 0));
        QTest::qWait(100);
    }
    return QString();
}


// A loopback socket listening on a port of its own.
int Listen(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A spooler in front of the real one. Trickling, it answers every question
// one byte every 200 ms, forever; otherwise it passes everything on between
// the program and cupsd, until the program's request number silentFrom on a
// connection (1 for the first), from which it reads what the program sends
// and neither passes it on nor answers.
class LoopbackSpooler {
public:
    static constexpr int kTrickle = 0;
    explicit LoopbackSpooler(int silentFrom) : silentFrom_(silentFrom)
    {
        listener_ = Listen(&port_);
        if (listener_ >= 0) accepting_ = std::thread([this] { Accept(); });
    }
    ~LoopbackSpooler()
    {
        stop_ = true;
        if (accepting_.joinable()) accepting_.join();
        for (std::thread& connection : connections_) connection.join();
        if (listener_ >= 0) ::close(listener_);
    }
    QByteArray Server() const { return "127.0.0.1:" + QByteArray::number(port_); }
    bool Listening() const { return listener_ >= 0; }

private:
    void Accept()
    {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            connections_.emplace_back([this, client] {
                silentFrom_ == kTrickle ? Trickle(client) : Relay(client);
                ::close(client);
            });
        }
    }

    void Trickle(int client)
    {
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 100000\r\n\r\n";
        char buffer[4096];
        for (qsizetype sent = 0; !stop_; ++sent) {
            while (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
            const char byte = sent < answer.size() ? answer[sent] : '\x01';
            if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1) return;
            for (int i = 0; i < 2 && !stop_; ++i) ::poll(nullptr, 0, 100);
        }
    }

    void Relay(int client)
    {
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(631);
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (upstream >= 0) ::close(upstream);
            return;
        }
        int requests = 0;
        QByteArray tail; // the end of what came before, for a word cut in two
        char buffer[65536];
        while (!stop_) {
            pollfd both[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(both, 2, 100) <= 0) continue;
            if (both[0].revents) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                const QByteArray data = tail + QByteArray(buffer, n);
                // Each request begins with its line "POST /..."; one cut in
                // two is found whole with the end of the last read.
                for (qsizetype at = data.indexOf("POST /"); at >= 0; at = data.indexOf("POST /", at + 1))
                    if (at + 6 > tail.size()) ++requests;
                tail = data.right(5);
                // From the silent request on, cupsd hears nothing more either,
                // as of a spooler that stopped reading.
                if (requests < silentFrom_ && ::send(upstream, buffer, std::size_t(n), MSG_NOSIGNAL) != n) break;
            }
            if (both[1].revents) {
                const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                if (requests < silentFrom_ && ::send(client, buffer, std::size_t(n), MSG_NOSIGNAL) != n) break;
            }
        }
        ::close(upstream);
    }

    int silentFrom_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accepting_;
    std::vector<std::thread> connections_;
};

struct Timed {
    Outcome outcome;
    qint64 milliseconds = 0;
};

Timed RunBatchAgainst(const QByteArray& server, const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (!server.isEmpty()) env.insert(QStringLiteral("CUPS_SERVER"), QString::fromLatin1(server));
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(POCHIFUDE_BATCH), args);
    if (!process.waitForFinished(60000)) process.kill();
    Timed timed;
    timed.milliseconds = timer.elapsed();
    timed.outcome = {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                     QString::fromUtf8(process.readAllStandardError())};
    return timed;
}

// The state cupsd gives a job, 0 when it does not know it.
int JobState(int id)
{
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    int state = 0;
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == id) state = jobs[i].state;
    cupsFreeJobs(n, jobs);
    return state;
}

} // namespace

class DriverlessTest : public QObject {
    Q_OBJECT

private slots:
    void eachPaperHasItsOwnMargins_data();
    void eachPaperHasItsOwnMargins();
    void inkStaysInThePrintableArea_data();
    void inkStaysInThePrintableArea();
    void paperThePrinterCannotTakeSendsNoJob_data();
    void paperThePrinterCannotTakeSendsNoJob();
    void shiftPastThePapersOwnMarginSendsNoJob_data();
    void shiftPastThePapersOwnMarginSendsNoJob();
    void backgroundCutByTheShiftIsNoted_data();
    void backgroundCutByTheShiftIsNoted();
    void borderlessOnlyWhereChosen_data();
    void borderlessOnlyWhereChosen();
    void spoolerThatDoesNotAnswerIsToldOnTime_data();
    void spoolerThatDoesNotAnswerIsToldOnTime();
    void printerProblemIsTold_data();
    void printerProblemIsTold();
    void printerThatStopsAnsweringIsToldFromOneThatAnswers_data();
    void printerThatStopsAnsweringIsToldFromOneThatAnswers();
    void heldDeletedAndCancelledJobsAreTold_data();
    void heldDeletedAndCancelledJobsAreTold();
};

void DriverlessTest::eachPaperHasItsOwnMargins_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QPageSize>("paper");
    QTest::addColumn<QMarginsF>("margins"); // left, top, right, bottom in mm, upright
    const QMarginsF three(3, 3, 3, 3);
    QTest::addRow("A4 on the photo inkjet") << kPhoto << QPageSize(QPageSize::A4) << three;
    QTest::addRow("はがき on the photo inkjet, never its borderless entry")
        << kPhoto << QPageSize(QPageSize::Postcard) << three;
    QTest::addRow("長形3号 on the envelope printer") << kEnvelope << QPageSize(QPageSize::EnvelopeChou3)
                                                  << QMarginsF(3, 5, 3, 12.7);
    QTest::addRow("洋形4号 on the envelope printer") << kEnvelope << QPageSize(QPageSize::EnvelopeYou4)
                                                  << QMarginsF(3, 5, 3, 12.7);
    QTest::addRow("A4 on the envelope printer") << kEnvelope << QPageSize(QPageSize::A4) << three;
    QTest::addRow("a custom size takes the widest margins the queue lists")
        << kEnvelope << Millimetres(80, 110) << QMarginsF(3, 5, 3, 12.7);
    QTest::addRow("L判 on the printer without small papers") << kNoSmall << Millimetres(88.9, 127) << three;
    // A PPD queue: its ImageableArea for the size (12 points all round), on
    // its A5 of 209.9 mm centred on 210.
    QTest::addRow("A5 on the generic PPD queue")
        << QStringLiteral("PochifudeTestMargins") << QPageSize(QPageSize::A5) << QMarginsF(4.23, 4.28, 4.23, 4.28);
    QTest::addRow("長形3号 on cups-pdf") << QStringLiteral("PochifudeTestA4") << QPageSize(QPageSize::EnvelopeChou3)
                                        << QMarginsF();
}

void DriverlessTest::eachPaperHasItsOwnMargins()
{
    QFETCH(QString, queue);
    QFETCH(QPageSize, paper);
    QFETCH(QMarginsF, margins);
    REQUIRE_PRINTERS();
    const QueueMedia media = MediaOf(queue);
    const std::optional<QMarginsF> found = media.MarginsFor(paper);
    QVERIFY(found);
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.02; };
    QVERIFY2(near(found->left(), margins.left()) && near(found->top(), margins.top()) &&
                 near(found->right(), margins.right()) && near(found->bottom(), margins.bottom()),
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(found->left())
                            .arg(found->top())
                            .arg(found->right())
                            .arg(found->bottom())));
    // The page composed is that paper's printable area.
    const QPageLayout layout = TargetLayout(queue, paper, QPageLayout::Portrait);
    const QSizeF mm = paper.size(QPageSize::Millimeter);
    const QSizeF printable = layout.paintRect(QPageLayout::Millimeter).size();
    QVERIFY(near(printable.width(), mm.width() - margins.left() - margins.right()));
    QVERIFY(near(printable.height(), mm.height() - margins.top() - margins.bottom()));
}

void DriverlessTest::inkStaysInThePrintableArea_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QRectF>("printable"); // on the upright paper, mm
    QTest::addRow("長形3号 on the envelope printer (PWG raster)")
        << kEnvelope << QStringLiteral("長形3号") << false << QRectF(QPointF(3, 5), QPointF(117, 222.3));
    QTest::addRow("長形3号 landscape on the envelope printer (PWG raster)")
        << kEnvelope << QStringLiteral("長形3号") << true << QRectF(QPointF(3, 5), QPointF(117, 222.3));
    QTest::addRow("はがき on the photo inkjet (PDF)")
        << kPhoto << QStringLiteral("はがき") << false << QRectF(QPointF(3, 3), QPointF(97, 145));
    QTest::addRow("80 × 110 mm on the photo inkjet (PDF)")
        << kPhoto << QStringLiteral("80x110mm") << false << QRectF(QPointF(3, 3), QPointF(77, 107));
    QTest::addRow("A5 landscape on the photo inkjet (PDF)")
        << kPhoto << QStringLiteral("A5") << true << QRectF(QPointF(3, 3), QPointF(145, 207));
}

void DriverlessTest::inkStaysInThePrintableArea()
{
    QFETCH(QString, queue);
    QFETCH(QString, paper);
    QFETCH(bool, landscape);
    QFETCH(QRectF, printable);
    REQUIRE_PRINTERS();
    OwnPrinter(queue);
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QVERIFY(!names.isEmpty());
    QStringList args{QStringLiteral("--paper"), paper, QStringLiteral("--background"), FlatPicture(dir),
                     QStringLiteral("--names-size"), QStringLiteral("10"), names};
    if (landscape) args.prepend(QStringLiteral("--landscape"));

    const QStringList before = Documents(queue);
    const Outcome printed = RunBatch(QStringList{QStringLiteral("--printer"), queue} + args);
    QVERIFY2(printed.exitCode == 0, qPrintable(printed.errors));
    const QString received = NewDocument(queue, before);
    QVERIFY2(!received.isEmpty(), "the printer received nothing");
    const std::optional<Ink> ink = received.endsWith(QLatin1String(".pwg")) ? RasterInk(received) : PdfInk(received);
    QFile::remove(received);
    QVERIFY(ink && ink->box.isValid());
    qInfo("%s: ink %.2f..%.2f × %.2f..%.2f mm on %.2f × %.2f mm", qPrintable(received), ink->box.left(),
          ink->box.right(), ink->box.top(), ink->box.bottom(), ink->paper.width(), ink->paper.height());

    // A raster arrives upright, as the paper is fed, the landscape page
    // turned onto it; a PDF arrives as the page itself.
    const bool pageAsSent = landscape && ink->paper.width() > ink->paper.height();
    QRectF expected = printable;
    if (pageAsSent) {
        // The landscape page's left edge lies along the paper's bottom, its
        // top along the paper's left.
        const QSizeF upright = ink->paper.transposed();
        const QMarginsF m(printable.left(), printable.top(), upright.width() - printable.right(),
                          upright.height() - printable.bottom());
        expected = QRectF(QPointF(m.bottom(), m.left()), QPointF(ink->paper.width() - m.top(), ink->paper.height() - m.right()));
    }
    // Within the printable area, and over all of it where the background
    // covers the page: across an upright page, everywhere on a landscape one.
    // To a pixel of the reading (0.1 mm) and half a printer dot.
    constexpr double kTolerance = 0.15;
    const auto near = [&](double a, double b) { return std::abs(a - b) < kTolerance; };
    QVERIFY(ink->box.left() >= expected.left() - kTolerance && ink->box.right() <= expected.right() + kTolerance);
    QVERIFY(ink->box.top() >= expected.top() - kTolerance && ink->box.bottom() <= expected.bottom() + kTolerance);
    if (!landscape || pageAsSent) {
        QVERIFY2(near(ink->box.left(), expected.left()) && near(ink->box.right(), expected.right()), "ink short across");
    }
    if (landscape) {
        QVERIFY2(near(ink->box.left(), expected.left()) && near(ink->box.right(), expected.right()), "ink short across");
        QVERIFY2(near(ink->box.top(), expected.top()) && near(ink->box.bottom(), expected.bottom()), "ink short down");
    }

    // And equals the preview: the same composition as a picture, a tenth
    // of the printer's resolution, placed at the printable area's corner.
    const QString previewFile = dir.filePath(QStringLiteral("preview.png"));
    const Outcome preview =
        RunBatch(QStringList{QStringLiteral("--printer"), queue, QStringLiteral("--preview"), previewFile} + args);
    QVERIFY2(preview.exitCode == 0, qPrintable(preview.errors));
    const QImage picture = QImage(previewFile).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!picture.isNull());
    constexpr double kPreviewMillimetre = 25.4 / 60;
    const QRectF shown = InkOf(picture, kPreviewMillimetre);
    const QSizeF onPaper = ink->box.size();
    const QSizeF inPreview = landscape && !pageAsSent ? shown.size().transposed() : shown.size();
    QVERIFY2(std::abs(onPaper.width() - inPreview.width()) < 0.8 && std::abs(onPaper.height() - inPreview.height()) < 0.8,
             qPrintable(QStringLiteral("printed %1 × %2 mm, previewed %3 × %4 mm")
                            .arg(onPaper.width())
                            .arg(onPaper.height())
                            .arg(inPreview.width())
                            .arg(inPreview.height())));
}

void DriverlessTest::paperThePrinterCannotTakeSendsNoJob_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("paper");
    QTest::addColumn<QString>("limit");
    QTest::addRow("角形3号, wider than the widest paper") << kPhoto << QStringLiteral("角形3号")
                                                         << QStringLiteral("to 215.9 × 676 mm, not 216 × 277 mm");
    QTest::addRow("60 × 95 mm under the smallest paper") << kNoSmall << QStringLiteral("60x95mm")
                                                        << QStringLiteral("from 88.9 × 127 mm");
    QTest::addRow("長形3号 on a printer without custom sizes")
        << kNoCustom << QStringLiteral("長形3号") << QStringLiteral("takes only the sizes it lists");
    QTest::addRow("a net on A4 is taken where the envelope is not")
        << kNoCustom << QStringLiteral("--net") << QString();
    // The carrier exists for printers that cannot feed the envelope.
    QTest::addRow("a carrier on A4 is taken where the envelope is not")
        << kNoSmall << QStringLiteral("--carrier") << QString();
    QTest::addRow("the carrier's guide on A4 too") << kNoSmall << QStringLiteral("--carrier-guide") << QString();
}

void DriverlessTest::paperThePrinterCannotTakeSendsNoJob()
{
    QFETCH(QString, queue);
    QFETCH(QString, paper);
    QFETCH(QString, limit);
    REQUIRE_PRINTERS();
    OwnPrinter(queue);
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QVERIFY(!names.isEmpty());
    const QStringList carrier{QStringLiteral("--paper"), QStringLiteral("60x95mm"), QStringLiteral("--name1-offset"),
                              QStringLiteral("-90,0"), QStringLiteral("--carrier"), QStringLiteral("A4")};
    const QStringList paperArgs = paper == QLatin1String("--net")
                                      ? QStringList{QStringLiteral("--paper"), QStringLiteral("80x110mm"),
                                                    QStringLiteral("--net"), QStringLiteral("A4"), names}
                                  : paper == QLatin1String("--carrier")       ? carrier + QStringList{names}
                                  : paper == QLatin1String("--carrier-guide") ? carrier + QStringList{paper}
                                                                              : QStringList{QStringLiteral("--paper"), paper, names};
    const QStringList before = Documents(queue);
    const int newest = NewestJob(queue);
    const Outcome outcome = RunBatch(QStringList{QStringLiteral("--printer"), queue} + paperArgs);
    if (limit.isEmpty()) {
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.errors));
        QVERIFY(!NewDocument(queue, before).isEmpty());
        return;
    }
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.errors.contains(limit), qPrintable(outcome.errors));
    QVERIFY2(outcome.errors.contains(QLatin1String("--net A4")), qPrintable(outcome.errors));
    QCOMPARE(NewestJob(queue), newest);
}

// The print shift moves the page's content on the paper: a text it pushes
// past that paper's own printable area is refused as any text past the edge
// is, and nothing is sent. The same name, 3.8 mm above the printable bottom
// of 長形3号 on the envelope printer (12.7 mm margin), is 9.7 mm above it on
// the photo inkjet (3 mm margin).
void DriverlessTest::shiftPastThePapersOwnMarginSendsNoJob_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("stored"); // the calibration file's entry, if any
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QRectF>("printable"); // on the paper, mm; empty: not measured
    const QRectF envelope(QPointF(3, 5), QPointF(117, 222.3));
    const QRectF photo(QPointF(3, 3), QPointF(117, 232));
    const QStringList down6{QStringLiteral("--shift"), QStringLiteral("0,6")};
    QTest::addRow("unshifted on the envelope printer") << kEnvelope << QStringList() << QString() << true << envelope;
    QTest::addRow("shifted 6 mm down on the envelope printer") << kEnvelope << down6 << QString() << false << envelope;
    QTest::addRow("shifted 6 mm down on the photo inkjet") << kPhoto << down6 << QString() << true << photo;
    QTest::addRow("a stored shift of 6 mm down on the envelope printer")
        << kEnvelope << QStringList() << QStringLiteral("PochifudeEveEnvelope jpn_chou3_120x235mm 縦 0.0 6.0") << false
        << envelope;
    QTest::addRow("a stored shift of 6 mm down on the photo inkjet")
        << kPhoto << QStringList() << QStringLiteral("PochifudeEvePhoto jpn_chou3_120x235mm 縦 0.0 6.0") << true << photo;
    QTest::addRow("a stored shift for the other orientation on the envelope printer")
        << kEnvelope << QStringList() << QStringLiteral("PochifudeEveEnvelope jpn_chou3_120x235mm 横 0.0 6.0") << true
        << envelope;
    QTest::addRow("shifted 6 mm down on the envelope printer, cut off as allowed")
        << kEnvelope << down6 + QStringList{QStringLiteral("--allow-clipping")} << QString() << true << QRectF();
}

void DriverlessTest::shiftPastThePapersOwnMarginSendsNoJob()
{
    QFETCH(QString, queue);
    QFETCH(QStringList, options);
    QFETCH(QString, stored);
    QFETCH(bool, sent);
    QFETCH(QRectF, printable);
    REQUIRE_PRINTERS();
    OwnPrinter(queue);
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QVERIFY(!names.isEmpty());
    // A calibration of the test's own, whatever the person running it keeps.
    QFile calibration(dir.filePath(QStringLiteral("config/pochifude/calibration")));
    QVERIFY(QDir().mkpath(QFileInfo(calibration).absolutePath()));
    QVERIFY(calibration.open(QIODevice::WriteOnly));
    calibration.write(stored.toUtf8() + '\n');
    calibration.close();
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const QStringList before = Documents(queue);
    const int newest = NewestJob(queue);
    const Outcome outcome = RunBatch(QStringList{QStringLiteral("--printer"), queue, QStringLiteral("--paper"),
                                                 QStringLiteral("長形3号"), QStringLiteral("--name1-offset"),
                                                 QStringLiteral("120,0")} +
                                     options + QStringList{names});
    if (hadConfig) qputenv("XDG_CONFIG_HOME", config);
    else qunsetenv("XDG_CONFIG_HOME");
    if (!sent) {
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.errors.contains(QStringLiteral("「山田」 runs past the bottom edge of the page")) &&
                     outcome.errors.contains(QLatin1String("after the print shift of 0.0 mm right and 6.0 mm down")) &&
                     outcome.errors.contains(QLatin1String("--allow-clipping")),
                 qPrintable(outcome.errors));
        QCOMPARE(NewestJob(queue), newest);
        return;
    }
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.errors));
    const QString received = NewDocument(queue, before);
    QVERIFY2(!received.isEmpty(), "the printer received nothing");
    const std::optional<Ink> ink = received.endsWith(QLatin1String(".pwg")) ? RasterInk(received) : PdfInk(received);
    QFile::remove(received);
    QVERIFY(ink && ink->box.isValid());
    if (printable.isEmpty()) return;
    // What is printed lies within the paper's printable area.
    constexpr double kTolerance = 0.35;
    QVERIFY2(printable.adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance).contains(ink->box),
             qPrintable(QStringLiteral("ink %1..%2 × %3..%4 mm")
                            .arg(ink->box.left())
                            .arg(ink->box.right())
                            .arg(ink->box.top())
                            .arg(ink->box.bottom())));
}

// A background the print shift moves past the printable area is noted on
// standard error, in the locale's language, with the millimetres cut at
// each edge; it is printed all the same, as a background may be meant to
// bleed.
void DriverlessTest::backgroundCutByTheShiftIsNoted_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("noted"); // empty: nothing
    QTest::addRow("shifted right, the picture across the page")
        << QStringList{QStringLiteral("--shift"), QStringLiteral("2.5,0")} << QStringLiteral("C.UTF-8")
        << QStringLiteral("pochifude-batch: the print shift of 2.5 mm right and 0.0 mm down cuts the background "
                          "picture by 2.5 mm at the right edge\n");
    QTest::addRow("shifted up and left on a landscape page, in Japanese")
        << QStringList{QStringLiteral("--landscape"), QStringLiteral("--shift"), QStringLiteral("-3,-3"),
                       QStringLiteral("--name1-offset"), QStringLiteral("-60,0")}
        << QStringLiteral("ja_JP.UTF-8")
        << QStringLiteral("pochifude-batch: 印刷位置の補正 (右へ -3.0 mm、下へ -3.0 mm) のため、背景の画像の左端 3.0 mm と"
                          "上端 3.0 mm は印刷されません\n");
    // On an upright page the picture is a square block with room above it.
    QTest::addRow("shifted up within the room above the picture")
        << QStringList{QStringLiteral("--shift"), QStringLiteral("0,-20")} << QStringLiteral("C.UTF-8") << QString();
}

void DriverlessTest::backgroundCutByTheShiftIsNoted()
{
    QFETCH(QStringList, options);
    QFETCH(QString, locale);
    QFETCH(QString, noted);
    REQUIRE_PRINTERS();
    OwnPrinter(kPhoto);
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QVERIFY(!names.isEmpty());
    const QStringList before = Documents(kPhoto);
    const Outcome outcome = RunBatch(QStringList{QStringLiteral("--printer"), kPhoto, QStringLiteral("--paper"),
                                                 QStringLiteral("はがき"), QStringLiteral("--background"),
                                                 FlatPicture(dir)} +
                                         options + QStringList{names},
                                     locale);
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.errors));
    const QString received = NewDocument(kPhoto, before);
    QVERIFY2(!received.isEmpty(), "the printer received nothing");
    QFile::remove(received);
    if (noted.isEmpty()) {
        QVERIFY2(!outcome.errors.contains(QLatin1String("background")), qPrintable(outcome.errors));
    } else {
        QVERIFY2(outcome.errors.contains(noted), qPrintable(outcome.errors));
    }
}

// A spooler that trickles its answers, one that never answers Create-Job,
// and one that never confirms the document: each run ends on time with
// its reason and a non-zero exit, and a job whose document was not
// confirmed is cancelled, not left waiting for the rest.
// The margins a printer was asked to print job id with, as it reports them
// itself (top, bottom, left, right in hundredths of a millimetre).
std::optional<QList<int>> MarginsAtPrinter(const QString& queue, int id)
{
    const int port = queue == kPhoto ? 18631 : queue == kEnvelope ? 18632 : 0;
    if (port == 0) return std::nullopt;
    http_t* http = httpConnect2("localhost", port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return std::nullopt;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = QStringLiteral("ipp://localhost:%1/ipp/print").arg(port).toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t* answer = cupsDoRequest(http, request, "/ipp/print");
    std::optional<QList<int>> margins;
    if (ipp_attribute_t* col = ippFindAttribute(answer, "media-col", IPP_TAG_BEGIN_COLLECTION)) {
        ipp_t* media = ippGetCollection(col, 0);
        QList<int> found;
        for (const char* name : {"media-top-margin", "media-bottom-margin", "media-left-margin", "media-right-margin"}) {
            ipp_attribute_t* margin = ippFindAttribute(media, name, IPP_TAG_INTEGER);
            found << (margin ? ippGetInteger(margin, 0) : -1);
        }
        margins = found;
    }
    ippDelete(answer);
    httpClose(http);
    return margins;
}

void DriverlessTest::borderlessOnlyWhereChosen_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("paper");
    QTest::addColumn<bool>("borderless");
    QTest::addColumn<int>("margin"); // asked of the printer, hundredths of a mm; -1: refused
    QTest::addRow("はがき within the photo inkjet's margins") << kPhoto << QStringLiteral("はがき") << false << 300;
    QTest::addRow("はがき borderless, as the photo inkjet lists it") << kPhoto << QStringLiteral("はがき") << true << 0;
    QTest::addRow("長形3号 borderless where it is not listed so")
        << kEnvelope << QStringLiteral("長形3号") << true << -1;
}

// A printer's borderless variant of a paper is used only when chosen, and
// then the page is the whole paper, the printer asked for no margins.
void DriverlessTest::borderlessOnlyWhereChosen()
{
    QFETCH(QString, queue);
    QFETCH(QString, paper);
    QFETCH(bool, borderless);
    QFETCH(int, margin);
    REQUIRE_PRINTERS();
    OwnPrinter(queue);
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QVERIFY(!names.isEmpty());
    QStringList args{QStringLiteral("--printer"), queue, QStringLiteral("--paper"), paper, QStringLiteral("--background"),
                     FlatPicture(dir), QStringLiteral("--names-size"), QStringLiteral("10"), names};
    if (borderless) args.prepend(QStringLiteral("--borderless"));
    const QStringList before = Documents(queue);
    const int newest = NewestJob(queue);
    const Outcome outcome = RunBatch(args);
    if (margin < 0) {
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.errors.contains(QStringLiteral("does not print %1 borderless").arg(paper)), qPrintable(outcome.errors));
        QCOMPARE(NewestJob(queue), newest);
        return;
    }
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.errors));
    const QString received = NewDocument(queue, before);
    QVERIFY2(!received.isEmpty(), "the printer received nothing");
    const std::optional<QList<int>> margins = MarginsAtPrinter(queue, QFileInfo(received).fileName().section(u'-', 0, 0).toInt());
    QVERIFY(margins);
    QCOMPARE(*margins, QList<int>(4, margin));
    const std::optional<Ink> ink = PdfInk(received);
    QFile::remove(received);
    QVERIFY(ink && ink->box.isValid());
    // The background across the page: the printable area, or the paper.
    const double edge = margin / 100.0;
    QVERIFY2(std::abs(ink->box.left() - edge) < 0.15 && std::abs(ink->box.right() - (100 - edge)) < 0.15,
             qPrintable(QStringLiteral("%1..%2").arg(ink->box.left()).arg(ink->box.right())));
}

void DriverlessTest::spoolerThatDoesNotAnswerIsToldOnTime_data()
{
    QTest::addColumn<int>("silentFrom");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("jobCancelled");
    QTest::addColumn<int>("withinSeconds");
    // The look-up of the queue's papers, the first question, trickles.
    QTest::addRow("trickling") << int(LoopbackSpooler::kTrickle) << QStringLiteral("does not answer") << false << 8;
    // The job's connection asks the queue's state, then Create-Job, then
    // Send-Document; the papers' look-up is a connection of its own.
    QTest::addRow("Create-Job unanswered") << 2 << QStringLiteral("does not answer") << false << 20;
    QTest::addRow("Send-Document unanswered") << 3 << QStringLiteral("did not confirm it had the document") << true
                                              << 20;
}

void DriverlessTest::spoolerThatDoesNotAnswerIsToldOnTime()
{
    QFETCH(int, silentFrom);
    QFETCH(QString, said);
    QFETCH(bool, jobCancelled);
    QFETCH(int, withinSeconds);
    REQUIRE_PRINTERS();
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QVERIFY(!names.isEmpty());
    LoopbackSpooler spooler(silentFrom);
    QVERIFY(spooler.Listening());
    const Timed run = RunBatchAgainst(spooler.Server(), {QStringLiteral("--printer"), QStringLiteral("PochifudeTestA4"),
                                                         QStringLiteral("--paper"), QStringLiteral("A6"), names});
    qInfo("told in %lld ms: %s", run.milliseconds, qPrintable(run.outcome.errors.trimmed()));
    QCOMPARE(run.outcome.exitCode, 1);
    QVERIFY2(run.outcome.errors.contains(said), qPrintable(run.outcome.errors));
    QVERIFY2(run.milliseconds < withinSeconds * 1000, qPrintable(QString::number(run.milliseconds)));
    const QRegularExpressionMatch job = QRegularExpression(QStringLiteral("job (\\d+)")).match(run.outcome.errors);
    QCOMPARE(job.hasMatch(), jobCancelled);
    if (jobCancelled) {
        QVERIFY2(run.outcome.errors.contains(QLatin1String("cancelled")), qPrintable(run.outcome.errors));
        QCOMPARE(JobState(job.captured(1).toInt()), int(IPP_JSTATE_CANCELED));
    }
}

// The batch follows its job: a printer that is off, out of paper or hung
// is told with the job's id, and the wait ends on time.
void DriverlessTest::printerProblemIsTold_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("wait");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("withinSeconds");
    QTest::addRow("none") << QString() << 60 << 0 << QStringLiteral("printed") << 60;
    QTest::addRow("printer ended") << QStringLiteral("end") << 60 << 4 << QStringLiteral("cannot be reached") << 20;
    QTest::addRow("out of paper") << QStringLiteral("paper") << 60 << 4 << QStringLiteral("out of paper") << 30;
    // Hung, it took the connection and answers nothing, and CUPS says the
    // job is printing: the printer itself, asked directly, does not answer.
    QTest::addRow("printer stopped (SIGSTOP)") << QStringLiteral("hang") << 60 << 4
                                               << QStringLiteral("does not answer") << 25;
    // A wait shorter than it takes to tell ends on time, the job not
    // counted as printed: past the first unanswered question (3 s) and well
    // short of the silence that counts as not responding (10 s), which a
    // wait of as long would race.
    QTest::addRow("printer stopped, the wait ends first") << QStringLiteral("hang") << 6 << 5
                                                          << QStringLiteral("has not answered for") << 12;
}

void DriverlessTest::printerProblemIsTold()
{
    QFETCH(QString, fault);
    QFETCH(int, wait);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(int, withinSeconds);
    REQUIRE_PRINTERS();
    FaultyPrinter printer;
    QVERIFY2(printer.Ready(), "ippeveprinter or its queue did not start");
    if (fault == QLatin1String("end")) printer.End();
    if (fault == QLatin1String("hang")) printer.Hang();
    if (fault == QLatin1String("paper")) QVERIFY(printer.RunOutOfPaper());
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QVERIFY(!names.isEmpty());
    const Timed run = RunBatchAgainst(qgetenv("CUPS_SERVER"),
                                      {QStringLiteral("--printer"), printer.Queue(), QStringLiteral("--paper"),
                                       QStringLiteral("はがき"), QStringLiteral("--wait"), QString::number(wait), names});
    qInfo("told in %lld ms, exit %d: %s", run.milliseconds, run.outcome.exitCode, qPrintable(run.outcome.errors.trimmed()));
    QCOMPARE(run.outcome.exitCode, exitCode);
    QVERIFY2(run.outcome.errors.contains(said), qPrintable(run.outcome.errors));
    QVERIFY2(run.milliseconds < withinSeconds * 1000, qPrintable(QString::number(run.milliseconds)));
    if (exitCode == 5) QVERIFY(run.milliseconds >= wait * 1000);
}

// A printer counts as not responding only when it took the connection,
// answers nothing and nothing the spooler says moves; time limits short
// here, the defaults' proportions kept.
void DriverlessTest::printerThatStopsAnsweringIsToldFromOneThatAnswers_data()
{
    QTest::addColumn<QString>("printer");
    QTest::addColumn<bool>("spoolerMoves");
    QTest::addColumn<bool>("notResponding");
    QTest::addRow("answers (a real driverless printer)") << QStringLiteral("answers") << false << false;
    QTest::addRow("takes the connection and says nothing") << QStringLiteral("silent") << false << true;
    QTest::addRow("says nothing while the spooler's words move") << QStringLiteral("silent") << true << false;
    QTest::addRow("nothing at its address (off)") << QStringLiteral("off") << false << false;
    QTest::addRow("cannot be asked directly (dnssd)") << QStringLiteral("dnssd") << false << false;
}

void DriverlessTest::printerThatStopsAnsweringIsToldFromOneThatAnswers()
{
    QFETCH(QString, printer);
    QFETCH(bool, spoolerMoves);
    QFETCH(bool, notResponding);
    if (printer == QLatin1String("answers")) REQUIRE_PRINTERS();
    // A socket that listens and never accepts: the connection is taken by
    // the system, as for a printer whose program is stopped.
    int port = 0;
    const int listener = Listen(&port);
    QVERIFY(listener >= 0);
    if (printer == QLatin1String("off")) ::close(listener);
    JobStatus status;
    status.state = IPP_JSTATE_PROCESSING;
    status.printerState = IPP_PSTATE_PROCESSING;
    status.printerMessage = QStringLiteral("Connected to printer.");
    status.deviceUri = printer == QLatin1String("answers") ? QStringLiteral("ipp://localhost:18631/ipp/print")
                       : printer == QLatin1String("dnssd")
                           ? QStringLiteral("dnssd://Photo%20Inkjet._ipp._tcp.local./?uuid=0d4f1ea4-5c4c-3d60-6c3b-4d6e1c1a2b3c")
                           : QStringLiteral("ipp://127.0.0.1:%1/ipp/print").arg(port);
    QCOMPARE(CanAskDirectly(status.deviceUri), printer != QLatin1String("dnssd"));
    bool told = false;
    {
        PrinterSilence silence(std::chrono::milliseconds(300), std::chrono::milliseconds(1000), 3);
        QElapsedTimer timer;
        timer.start();
        while (!told && timer.elapsed() < 3000) {
            if (spoolerMoves) status.sheets = int(timer.elapsed() / 500);
            silence.Update(status);
            told = silence.NotResponding();
            QTest::qWait(100);
        }
        if (printer == QLatin1String("answers")) QVERIFY(silence.Answering());
        if (!notResponding && printer != QLatin1String("silent")) QVERIFY(!silence.SilentSeconds());
    }
    if (printer != QLatin1String("off")) ::close(listener);
    QCOMPARE(told, notResponding);
}


// A job the queue holds, one whose queue is deleted while it waits, and one
// cancelled: each told for what it is, with its own exit status, at once,
// and a cancel without the printer's last words.
void DriverlessTest::heldDeletedAndCancelledJobsAreTold_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addRow("held by the queue") << "held" << 6 << "is held (held until released): release it with lp -i ";
    QTest::addRow("queue deleted while the job waits") << "deleted" << 3 << "was cancelled on the printer";
    QTest::addRow("cancelled while the printer hangs") << "cancelled" << 3 << "was cancelled on the printer";
}

void DriverlessTest::heldDeletedAndCancelledJobsAreTold()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    REQUIRE_PRINTERS();
    FaultyPrinter printer;
    QVERIFY2(printer.Ready(), "ippeveprinter or its queue did not start");
    if (fault == QLatin1String("held")) {
        QCOMPARE(QProcess::execute(QStringLiteral("lpadmin"),
                                   {QStringLiteral("-p"), printer.Queue(), QStringLiteral("-o"),
                                    QStringLiteral("job-hold-until-default=indefinite")}),
                 0);
    } else {
        // Taken and never printed: the job stays processing.
        printer.Hang();
    }
    QTemporaryDir dir;
    const QString names = NamesFile(dir);
    QProcess batch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    batch.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    batch.start(QStringLiteral(POCHIFUDE_BATCH), {QStringLiteral("--printer"), printer.Queue(), QStringLiteral("--paper"),
                                                  QStringLiteral("はがき"), QStringLiteral("--wait"), QStringLiteral("60"), names});
    QString errors;
    int job = 0;
    const QRegularExpression handedOver(QStringLiteral("\\(job (\\d+)\\)"));
    while (job == 0 && batch.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
        batch.waitForReadyRead(200);
        errors += QString::fromUtf8(batch.readAllStandardError());
        if (const QRegularExpressionMatch m = handedOver.match(errors); m.hasMatch()) job = m.captured(1).toInt();
    }
    QVERIFY2(job > 0, qPrintable(errors));
    if (fault == QLatin1String("deleted"))
        QCOMPARE(QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-x"), printer.Queue()}), 0);
    if (fault == QLatin1String("cancelled")) {
        // The printer has said its words by now.
        QTest::qWait(1500);
        QCOMPARE(QProcess::execute(QStringLiteral("cancel"), {QString::number(job)}), 0);
    }
    QVERIFY(batch.waitForFinished(30000));
    errors += QString::fromUtf8(batch.readAllStandardError());
    qInfo("told in %lld ms, exit %d: %s", timer.elapsed(), batch.exitCode(), qPrintable(errors.trimmed()));
    QCOMPARE(batch.exitCode(), exitCode);
    const QString last = errors.trimmed().section(u'\n', -1);
    QVERIFY2(last.contains(said), qPrintable(last));
    QVERIFY2(!last.contains(QLatin1String("Connected to printer")) && !last.contains(QLatin1String("Printing")),
             qPrintable(last));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

QTEST_MAIN(DriverlessTest)
#include "test_driverless.moc"
