// Focus and commit rules of the two text fields.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "ui/components/InlineTextField.h"
#include "ui/components/TextContentField.h"
#include "support/Fixtures.h"

using namespace morvane;

namespace {
// A window with the field under test and a neighbour that can take the focus.
struct Window {
    QWidget top;
    QLineEdit* other;
    explicit Window(QWidget* field) {
        auto* l = new QVBoxLayout(&top);
        l->addWidget(field);
        other = new QLineEdit(&top);
        l->addWidget(other);
        top.resize(400, 200);
        top.show();
        top.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
    }
};
}  // namespace

TEST(TextContentField, TypingWritesEveryKeystrokeAndIsNeverOverwritten) {
    QString bound = QStringLiteral("Hello");
    auto* field = new TextContentField(bound, QFont());
    QObject::connect(field, &TextContentField::textEdited, [&](const QString& t) { bound = t; });
    QSignalSpy commits(field, &TextContentField::committed);
    Window w(field);

    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QStringList seen;
    QObject::connect(field, &TextContentField::textEdited, [&](const QString& t) { seen << t; });
    QTest::keyClicks(field, QStringLiteral(" \"you\"--"));
    EXPECT_EQ(bound, QStringLiteral("Hello \"you\"--"));  // straight quotes and dashes stay
    EXPECT_EQ(seen.size(), 8);                           // one write per keystroke
    EXPECT_EQ(seen.front(), QStringLiteral("Hello "));

    // A view update while typing leaves the text and the caret alone.
    const int caret = field->textCursor().position();
    field->setBoundText(QStringLiteral("stale value"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Hello \"you\"--"));
    EXPECT_EQ(field->textCursor().position(), caret);
    EXPECT_EQ(commits.count(), 0);

    // Tab leaves the field: one commit with the final text.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(w.other->hasFocus());
    ASSERT_EQ(commits.count(), 1);
    EXPECT_EQ(commits.front().front().toString(), QStringLiteral("Hello \"you\"--"));

    // Not focused: the next update shows a changed bound value without
    // echoing it back as an edit.
    seen.clear();
    field->setBoundText(QStringLiteral("Undone"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Undone"));
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(commits.count(), 1);

    // Undo is available to the typed text.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("!"));
    EXPECT_TRUE(field->document()->isUndoAvailable());
}

TEST(InlineTextField, GrabsFocusSelectsAllAndCommitsOnReturn) {
    QString bound = QStringLiteral("Title");
    auto* field = new InlineTextField(bound, QFont(), Qt::yellow);
    QObject::connect(field, &QLineEdit::textEdited, [&](const QString& t) { bound = t; });
    QSignalSpy commits(field, &InlineTextField::committed);
    Window w(field);
    ASSERT_TRUE(test::events::spinUntil([&] { return field->hasFocus(); }));
    EXPECT_TRUE(field->didGrabFocus());
    EXPECT_EQ(field->selectedText(), QStringLiteral("Title"));
    EXPECT_EQ(field->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);

    QTest::keyClicks(field, QStringLiteral("New"));  // replaces the selection
    EXPECT_EQ(bound, QStringLiteral("New"));
    field->setBoundText(QStringLiteral("other"));     // ignored while editing
    EXPECT_EQ(field->text(), QStringLiteral("New"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(commits.count(), 1);

    // Leaving by focus change also ends editing.
    QTest::keyClicks(field, QStringLiteral("er"));
    w.other->setFocus();
    EXPECT_EQ(commits.count(), 2);
    field->setBoundText(QStringLiteral("Shown"));
    EXPECT_EQ(field->text(), QStringLiteral("Shown"));

    // Showing the field again does not grab the focus a second time.
    field->hide();
    field->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.other->hasFocus());
}

// Every way an inline edit ends commits exactly once, typed or not; another
// window taking the keyboard ends nothing, and the field is still edited then.
TEST(InlineTextField, EditingEndsOnceWhetherOrNotTheTextChanged) {
    // Steps: R Return, t type a letter, L click into the neighbour, T Tab,
    // W another window takes the keyboard, B a view update arrives.
    struct Case {
        const char* steps;
        int commits;
        const char* text;  // the field's text at the end
    } cases[] = {
        {"L", 1, "Title"},
        {"T", 1, "Title"},
        {"R", 1, "Title"},
        {"RL", 1, "Title"},
        {"RtL", 2, "x"},
        {"tL", 1, "x"},
        {"W", 0, "Title"},
        {"tWB", 0, "x"},
        {"tWBL", 1, "x"},
        {"RWL", 1, "Title"},
    };
    for (const auto& c : cases) {
        auto* field = new InlineTextField(QStringLiteral("Title"), QFont(), Qt::white);
        QSignalSpy commits(field, &InlineTextField::committed);
        Window w(field);
        ASSERT_TRUE(test::events::spinUntil([&] { return field->hasFocus(); })) << c.steps;
        QWidget elsewhere;
        for (const char* p = c.steps; *p; ++p) {
            switch (*p) {
                case 'R': QTest::keyClick(field, Qt::Key_Return); break;
                case 't': QTest::keyClicks(field, QStringLiteral("x")); break;
                case 'L':  // a click into the field's window
                    w.top.activateWindow();
                    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top)) << c.steps;
                    w.other->setFocus(Qt::MouseFocusReason);
                    break;
                case 'T': QTest::keyClick(field, Qt::Key_Tab); break;
                case 'W':
                    elsewhere.resize(100, 100);
                    elsewhere.show();
                    elsewhere.activateWindow();
                    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere)) << c.steps;
                    break;
                case 'B': field->setBoundText(QStringLiteral("from a tool")); break;
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(commits.count(), c.commits) << c.steps;
        EXPECT_EQ(field->text().toStdString(), c.text) << c.steps;
    }
}

// The multi-line field keeps typed text while its window is in the
// background and commits once, when the focus really leaves it.
TEST(TextContentField, AnotherWindowTakingTheKeyboardEndsNothing) {
    auto* field = new TextContentField(QStringLiteral("Hello"), QFont());
    QSignalSpy commits(field, &TextContentField::committed);
    Window w(field);
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, QStringLiteral("!"));

    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    field->setBoundText(QStringLiteral("from a tool"));
    EXPECT_EQ(field->toPlainText().toStdString(), "Hello!");
    EXPECT_EQ(commits.count(), 0);

    w.top.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.top));
    w.other->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(commits.count(), 1);
    EXPECT_EQ(commits.front().front().toString(), QStringLiteral("Hello!"));
}
