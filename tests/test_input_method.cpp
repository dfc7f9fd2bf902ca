// The window under a real Japanese input method (Mozc), with keys typed at
// the X server as a person types them: the number boxes take digits as they
// are typed, the names still go through the input method. Run by
// under_input_method.py, which starts the X server and the input method.

#include "ScriptedDialogs.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/Unit1.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class InputMethodTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void numberBoxesTakeDigitsAsTyped_data();
    void numberBoxesTakeDigitsAsTyped();
    void namesGoThroughTheInputMethod();

private:
    // Shows the window and waits until the input method takes keys in a
    // name box: its input context comes up over D-Bus some time after the
    // window has the focus, and keys typed before pass by it.
    static bool ShowWithInputMethod(TForm1& form)
    {
        form.show();
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form)) return false;
        form.Edit2->setFocus();
        // What the box is told of the composition: an "a" not yet arrived
        // and one being composed both leave the box's text empty.
        struct Preedit : QObject {
            QString text;
            bool seen = false;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::InputMethod) {
                    text = static_cast<QInputMethodEvent*>(event)->preeditString();
                    seen = seen || !text.isEmpty();
                }
                return false;
            }
        } preedit;
        form.Edit2->installEventFilter(&preedit);
        bool ready = false;
        for (int attempt = 0; attempt < 40 && !ready; ++attempt) {
            form.Edit2->clear();
            Type({QStringLiteral("type"), QStringLiteral("a")});
            if (!QTest::qWaitFor([&] { return preedit.seen; }, 1000)) continue;
            // Composed: cancelled, and nothing of it left in the box.
            Type({QStringLiteral("key"), QStringLiteral("Escape")});
            ready = QTest::qWaitFor([&] { return preedit.text.isEmpty(); }, 5000) && form.Edit2->Text().isEmpty();
        }
        form.Edit2->removeEventFilter(&preedit);
        return ready;
    }

    // Waits until a digit typed at the X server reaches a number box: the
    // focus leaving a name box reaches the input method over D-Bus some
    // time after the window has moved it, and on a loaded machine the first
    // key can come before. A box that never takes a digit (the input method
    // swallowing it) fails here.
    static bool NumberBoxTakesKeys(TForm1& form)
    {
        TEdit* box = form.Edit5;
        box->setFocus();
        if (!QTest::qWaitFor([box] { return box->hasFocus(); }, 5000)) return false;
        for (int attempt = 0; attempt < 40; ++attempt) {
            box->selectAll();
            Type({QStringLiteral("key"), QStringLiteral("5")});
            if (QTest::qWaitFor([box] { return box->Text() == QLatin1String("5"); }, 250)) {
                box->selectAll();
                Type({QStringLiteral("key"), QStringLiteral("0")});
                return QTest::qWaitFor([box] { return box->Text() == QLatin1String("0"); }, 5000);
            }
        }
        return false;
    }

    // Types at the X server: xdotool's arguments, after the window has had
    // the time to take what came before.
    static void Type(const QStringList& args)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), args);
        QVERIFY2(xdotool.waitForFinished(10000) && xdotool.exitCode() == 0, qPrintable(xdotool.readAllStandardError()));
    }
};

void InputMethodTest::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "run under X (under_input_method.py)");
    QVERIFY2(!qEnvironmentVariableIsEmpty("QT_IM_MODULE"), "run with an input method (under_input_method.py)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
}

void InputMethodTest::numberBoxesTakeDigitsAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::addRow("one digit") << QStringLiteral("3") << 3;
    QTest::addRow("two digits") << QStringLiteral("12") << 12;
    QTest::addRow("three digits") << QStringLiteral("120") << 120;
}

void InputMethodTest::numberBoxesTakeDigitsAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(int, value);
    ResetCompositionState();
    ScriptedDialogs dialogs;
    TForm1 form(nullptr, 96);
    form.FormCreate(&form);
    QVERIFY2(ShowWithInputMethod(form), "the input method never took a key");
    QVERIFY2(NumberBoxTakesKeys(form), "a digit typed never reached a number box");
    for (TEdit* box : {form.Edit4, form.Edit6, form.Edit9}) {
        box->setFocus();
        box->selectAll();
        QTRY_VERIFY(box->hasFocus());
        // A key at a time, each pressed once the one before has reached the
        // box, as a person types them: on a loaded machine the next key
        // would otherwise race the keyboard map xdotool sets up for it.
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            Type({QStringLiteral("key"), typed.mid(n - 1, 1)});
            QTRY_COMPARE_WITH_TIMEOUT(box->Text(), typed.left(n), 5000);
        }
        QTest::qWait(300);
        QCOMPARE(box->Text(), typed);
    }
    QCOMPARE(form.TrackBar1->Position(), value);
    QCOMPARE(form.TrackBar3->Position(), value);
    QCOMPARE(form.TrackBar6->Position(), value);
    QVERIFY2(dialogs.errors.empty(), dialogs.errors.empty() ? "" : qPrintable(dialogs.errors[0].text));
}

// Names still go through the input method.
void InputMethodTest::namesGoThroughTheInputMethod()
{
    ResetCompositionState();
    ScriptedDialogs dialogs;
    TForm1 form(nullptr, 96);
    form.FormCreate(&form);
    QVERIFY2(ShowWithInputMethod(form), "the input method never took a key");
    form.Edit2->setFocus();
    form.Edit2->selectAll();
    QTRY_VERIFY(form.Edit2->hasFocus());
    Type({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("yamada")});
    QTest::qWait(500);
    Type({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_COMPARE_WITH_TIMEOUT(form.Edit2->Text(), QStringLiteral("やまだ"), 5000);
}

QTEST_MAIN(InputMethodTest)
#include "test_input_method.moc"
