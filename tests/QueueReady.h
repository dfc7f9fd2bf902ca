#pragma once
// A test queue made with lpadmin is ready once cupsd has loaded its PPD: a
// queue is a raw one, taking every format unconverted, until then.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cups/cups.h>

#include <cstring>

// Whether the queue comes to take PDF with a model ready(model) accepts
// within 30 s, asked again after each pause().
template <typename Ready, typename Pause>
bool QueueConverts(const QString& queue, Ready ready, Pause pause)
{
    const QByteArray uri = "ipp://localhost/printers/" + queue.toUtf8();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
        static const char* const wanted[] = {"document-format-supported", "printer-make-and-model"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
        ipp_t* answer = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
        const char* model = ippGetString(ippFindAttribute(answer, "printer-make-and-model", IPP_TAG_TEXT), 0, nullptr);
        bool pdf = false;
        ipp_attribute_t* formats = ippFindAttribute(answer, "document-format-supported", IPP_TAG_MIMETYPE);
        for (int n = 0; formats && n < ippGetCount(formats); ++n)
            pdf = pdf || qstrcmp(ippGetString(formats, n, nullptr), "application/pdf") == 0;
        const bool converts = pdf && model && *model && ready(model);
        ippDelete(answer);
        if (converts) return true;
        pause();
    }
    return false;
}
