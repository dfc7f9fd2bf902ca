#pragma once
// Dialogs that answer from a script instead of waiting for a person, and a
// record of every error box the program would have shown.

#include "compose/SysUtils.h"
#include "mainwindow/Dialogs.h"
#include "print/Printer.h"

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

struct ScriptedDialogs : TDialogs {
    struct Box {
        QString caption;
        QString text;
    };
    std::vector<Box> errors;
    std::vector<Box> warnings;
    std::vector<Box> questions;
    // Each question takes the next answer; none left means no, as Enter does.
    std::deque<bool> askAnswers;

    // Each dialog takes the next answer of its queue; none left means Cancel.
    std::deque<std::optional<TFont>> fontAnswers;          // nullopt: Cancel
    std::deque<std::function<bool(TPrinter&)>> printerAnswers;
    std::deque<std::optional<QString>> fileAnswers;        // nullopt: Cancel

    std::vector<TFont> fontsOffered;
    QStringList filesOffered;
    int printerSetups = 0;

    ScriptedDialogs() { SetDialogs(this); }
    ~ScriptedDialogs() override { SetDialogs(nullptr); }

    void ErrorBox(QWidget*, const QString& caption, const QString& text) override
    {
        errors.push_back({caption, text});
    }

    void WarningBox(QWidget*, const QString& caption, const QString& text) override
    {
        warnings.push_back({caption, text});
    }

    bool Ask(QWidget*, const QString& caption, const QString& text, const QString&, const QString&) override
    {
        questions.push_back({caption, text});
        if (askAnswers.empty()) return false;
        const bool answer = askAnswers.front();
        askAnswers.pop_front();
        return answer;
    }

    bool ChooseFont(QWidget*, TFont& font) override
    {
        // Logged before the queue is looked at, so a cancelled dialog leaves its offer here too.
        fontsOffered.push_back(font);
        if (fontAnswers.empty()) return false;
        std::optional<TFont> answer = fontAnswers.front();
        fontAnswers.pop_front();
        // A nullopt uses up one turn and leaves the caller's font as it was.
        if (!answer) return false;
        font = *answer;
        return true;
    }

    bool SetupPrinter(QWidget*, TPrinter& printer) override
    {
        ++printerSetups;
        if (printerAnswers.empty()) return false;
        // Copied out first, because pop_front destroys the entry; the answer may then queue
        // further ones while it runs.
        auto answer = printerAnswers.front();
        printerAnswers.pop_front();
        return answer(printer);
    }

    bool OpenFile(QWidget*, QString& fileName) override
    {
        filesOffered.append(fileName);
        if (fileAnswers.empty()) return false;
        std::optional<QString> answer = fileAnswers.front();
        fileAnswers.pop_front();
        if (!answer) return false;
        fileName = *answer;
        return true;
    }
};

// A printer that reports a page size it is told and records what it is asked.
struct ScriptedPrinter : TPrinter {
    int width = 4960;
    int height = 7015;
    bool usable = true;
    QStringList calls;
    std::vector<TRect> drawnRects;
    // Addresses only, good for comparing; reading through one needs the caller's picture to be
    // still alive.
    std::vector<const TMetafile*> drawnPictures;

    ScriptedPrinter() { SetPrinter(this); }
    ~ScriptedPrinter() override { SetPrinter(nullptr); }

    int PageWidth() override
    {
        // Logged before Check, so with usable false the calls still end in "PageWidth" although
        // the exception leaves no width.
        calls << QStringLiteral("PageWidth");
        Check();
        return width;
    }
    int PageHeight() override
    {
        calls << QStringLiteral("PageHeight");
        Check();
        return height;
    }
    void BeginDoc() override
    {
        calls << QStringLiteral("BeginDoc");
        Check();
    }
    void StretchDraw(const TRect& rect, const TMetafile* picture) override
    {
        // No Check from here on: clearing usable after BeginDoc does not stop the drawing calls.
        calls << QStringLiteral("StretchDraw");
        drawnRects.push_back(rect);
        drawnPictures.push_back(picture);
    }
    void NewPage() override { calls << QStringLiteral("NewPage"); }
    void EndDoc() override { calls << QStringLiteral("EndDoc"); }
    void Abort() override { calls << QStringLiteral("Abort"); }

    void Check() const
    {
        if (!usable) throw EPrinter(QStringLiteral("プリンターが見つかりません"));
    }
};

