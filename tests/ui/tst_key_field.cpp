// The key's field: edited as any field is, and never handing the key to
// assistive technology, in the events Qt sends a screen reader as in what it
// answers when asked.

#include "accessibility_events.h"
#include "ui/key_field.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QtTest>

#include <functional>
#include <optional>

using FieldEdit = std::function<void(QLineEdit &)>;
// Puts the function type into Qt's meta-type system, which addColumn and QFETCH need to carry a
// FieldEdit as test data.
Q_DECLARE_METATYPE(FieldEdit)

namespace {

// Seven different characters, none of them in the accessible name "Secret", so a single one found
// in a carried text tells of the key. The expected strings of the data rows are spelled out from
// this value and change with it.
const QString KEY = QStringLiteral("k3y-XY9");

#if QT_CONFIG(accessibility)
// Every text that an accessibility event carries or lets a screen reader
// read from its object.
QStringList carried;

// Reads from an object what a screen reader could ask for: its four descriptive texts, then the
// whole text, the selections and the value where it has those interfaces. Nothing is judged here;
// the texts go to carried for with_key_characters() to search.
void collect(const QAccessibleInterface *iface)
{
    // An event may have no interface to offer, and record() passes on what it gets.
    if (!iface)
        return;
    for (QAccessible::Text kind :
         {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help})
        carried << iface->text(kind);
    // The accessors of the text and value interfaces are not const in Qt, hence the casts; the
    // object is only read.
    if (const QAccessibleTextInterface *text =
            const_cast<QAccessibleInterface *>(iface)->textInterface()) {
        carried << text->text(0, text->characterCount());
        int start = 0, end = 0;
        // A selection is read by its own offsets, so a text interface that masks the whole text
        // but not a part of it is found out too.
        for (int i = 0; i < text->selectionCount(); ++i) {
            text->selection(i, &start, &end);
            carried << text->text(start, end);
        }
    }
    if (const QAccessibleValueInterface *value =
            const_cast<QAccessibleInterface *>(iface)->valueInterface())
        carried << value->currentValue().toString();
}

// Takes first what the event itself carries, then what its object answers at that moment. A state
// that lasts only between two keystrokes is thus looked at as well, not just the one at the end of
// the edit.
void record(QAccessibleEvent *event)
{
    // The type decides which subclass the event is, so each cast is valid only under its own case.
    switch (event->type()) {
    case QAccessible::TextInserted:
        carried << static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
        break;
    case QAccessible::TextRemoved:
        carried << static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved();
        break;
    // An update holds both the new text and the one it replaced, and either could give the key
    // away.
    case QAccessible::TextUpdated:
        carried << static_cast<QAccessibleTextUpdateEvent *>(event)->textInserted()
                << static_cast<QAccessibleTextUpdateEvent *>(event)->textRemoved();
        break;
    case QAccessible::ValueChanged:
        carried << static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
        break;
    default:
        break;
    }
    collect(event->accessibleInterface());
}

// The texts that hold any character of key.
QStringList with_key_characters(const QString &key)
{
    // One shared character is enough for a text to count. Typed keys come one at a time, so a
    // search for the whole key would miss an event that carries just "k".
    QStringList found;
    for (const QString &text : qAsConst(carried)) {
        for (const QChar c : key) {
            if (text.contains(c)) {
                found << text;
                // Lists a text once, however many of the key's characters it holds.
                break;
            }
        }
    }
    return found;
}
#endif

// Sends a press and a release for each character, so the field sees as many separate edits as the
// text is long.
void type(QLineEdit &field, const QString &text)
{
    QTest::keyClicks(&field, text);
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so each edit starts on an empty field
// with a fresh KeyField and a fresh catch of events.
class TestKeyField : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void edits_reach_the_key_data();
    void edits_reach_the_key();
    void no_event_or_query_carries_the_key_data();
    void no_event_or_query_carries_the_key();
    void the_field_says_a_password_of_so_many_characters();
    void shown_the_key_is_painted_not_made_text();

private:
    std::unique_ptr<QLineEdit> _field;
    // Replaced by init() for each row and bound to that row's field; not to be used once cleanup()
    // has destroyed the field.
    KeyField *_key = nullptr;
    // Whether accessibility could be switched on, asked once for the whole run. Without it no
    // events can be expected, and the event test skips.
    bool _accessible = false;
#if QT_CONFIG(accessibility)
    // Optional so that catching can begin after the field is set up and end before the field is
    // destroyed.
    std::optional<accessibility_events::Catch> _events;
#endif
};

void TestKeyField::initTestCase()
{
    _accessible = accessibility_events::switch_on();
}

void TestKeyField::init()
{
    _field = std::make_unique<QLineEdit>();
    // A name that shares no character with the key.
    _field->setAccessibleName(QStringLiteral("Secret"));
    _key = new KeyField(_field.get());
    _field->show();
    QVERIFY(QTest::qWaitForWindowExposed(_field.get()));
    _field->setFocus();
#if QT_CONFIG(accessibility)
    // The list outlives a row. Texts left from the row before would let the check that events did
    // come pass without any.
    carried.clear();
    // Comes last, so that what showing and focusing the field sets off is not taken for an effect
    // of the edit.
    _events.emplace(record);
#endif
}

void TestKeyField::cleanup()
{
#if QT_CONFIG(accessibility)
    // Ends the catch before the field goes, so record() is not called for a widget in the middle
    // of its destruction.
    _events.reset();
#endif
    _field.reset();
}

void TestKeyField::edits_reach_the_key_data()
{
    // Each row holds an edit to run later on the field of its own init(), and the key that must
    // result.
    QTest::addColumn<FieldEdit>("edit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("typed") << FieldEdit([](QLineEdit &f) { type(f, KEY); }) << KEY;
    QTest::newRow("typed, then the last character taken back") << FieldEdit([](QLineEdit &f) {
        type(f, KEY);
        QTest::keyClick(&f, Qt::Key_Backspace);
    }) << QStringLiteral("k3y-XY");
    QTest::newRow("typed, the cursor moved to the start, the first character deleted")
        << FieldEdit([](QLineEdit &f) {
               type(f, KEY);
               QTest::keyClick(&f, Qt::Key_Home);
               QTest::keyClick(&f, Qt::Key_Delete);
           })
        << QStringLiteral("3y-XY9");
    // From "k3XY9" the cursor goes three to the left, between "3" and "X"; "y-" put in there gives
    // "k3y-XY9". A key built by appending would end in "y-" instead.
    QTest::newRow("typed in the middle") << FieldEdit([](QLineEdit &f) {
        type(f, QStringLiteral("k3XY9"));
        QTest::keyClick(&f, Qt::Key_Left);
        QTest::keyClick(&f, Qt::Key_Left);
        QTest::keyClick(&f, Qt::Key_Left);
        type(f, QStringLiteral("y-"));
    }) << KEY;
    QTest::newRow("all selected and typed over") << FieldEdit([](QLineEdit &f) {
        type(f, QStringLiteral("old"));
        QTest::keyClick(&f, Qt::Key_A, Qt::ControlModifier);
        type(f, KEY);
    }) << KEY;
    QTest::newRow("all selected and deleted") << FieldEdit([](QLineEdit &f) {
        type(f, KEY);
        QTest::keyClick(&f, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&f, Qt::Key_Backspace);
    }) << QString();
    // Two steps to the left with Shift select "Y9", and the cut leaves the first five characters.
    QTest::newRow("a selection cut") << FieldEdit([](QLineEdit &f) {
        type(f, KEY);
        QTest::keyClick(&f, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(&f, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(&f, Qt::Key_X, Qt::ControlModifier);
    }) << QStringLiteral("k3y-X");
    // The line break arrives as a space, so the key has eight characters here, not seven.
    QTest::newRow("pasted, its line break left out") << FieldEdit([](QLineEdit &f) {
        QApplication::clipboard()->setText(KEY + QLatin1Char('\n'));
        QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier);
    }) << KEY + QLatin1Char(' ');
    // Were the Backspace undone, the "9" would be back; the key must stay at six characters.
    QTest::newRow("undo offers nothing") << FieldEdit([](QLineEdit &f) {
        type(f, KEY);
        QTest::keyClick(&f, Qt::Key_Backspace);
        QTest::keyClick(&f, Qt::Key_Z, Qt::ControlModifier);
    }) << QStringLiteral("k3y-XY");
    // With room for four, the last three keystrokes change neither the field nor the key.
    QTest::newRow("typed past the field's length") << FieldEdit([](QLineEdit &f) {
        f.setMaxLength(4);
        type(f, KEY);
    }) << QStringLiteral("k3y-");
}

void TestKeyField::edits_reach_the_key()
{
    QFETCH(FieldEdit, edit);
    QFETCH(QString, expected);
    // Must listen before the edit, as a spy does not see signals sent earlier.
    QSignalSpy changed(_key, &KeyField::changed);
    QVERIFY(changed.isValid());

    edit(*_field);
    QCOMPARE(_key->key(), expected);
    // The field's own text is one mask character for each character of the key, which keeps cursor
    // and selection positions the same in both. For "k3y-XY" that is six masks.
    QCOMPARE(_field->text(), QString(expected.size(), KeyField::MASK));
    // At least one signal, not a fixed number, as the rows differ in how many edits they make.
    QVERIFY(!changed.isEmpty());
}

void TestKeyField::no_event_or_query_carries_the_key_data()
{
    QTest::addColumn<FieldEdit>("edit");
    QTest::newRow("typed") << FieldEdit([](QLineEdit &f) { type(f, KEY); });
    QTest::newRow("typed, selected and deleted") << FieldEdit([](QLineEdit &f) {
        type(f, KEY);
        QTest::keyClick(&f, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&f, Qt::Key_Backspace);
    });
    // Seven removals, each of which may announce the character it took away.
    QTest::newRow("taken back one by one") << FieldEdit([](QLineEdit &f) {
        type(f, KEY);
        for (int i = 0; i < KEY.size(); ++i)
            QTest::keyClick(&f, Qt::Key_Backspace);
    });
    QTest::newRow("pasted") << FieldEdit([](QLineEdit &f) {
        QApplication::clipboard()->setText(KEY);
        QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier);
    });
    // Captures the test object rather than the pointer: the rows are built before init() runs, and
    // _key has to be read when the edit does.
    QTest::newRow("loaded, then replaced by another") << FieldEdit([this](QLineEdit &) {
        _key->set_key(KEY);
        // The same characters in another order, so the one search for KEY's characters covers the
        // old key and the new.
        _key->set_key(QStringLiteral("XY9-k3y"));
    });
    QTest::newRow("shown and masked again") << FieldEdit([this](QLineEdit &f) {
        type(f, KEY);
        _key->set_revealed(true);
        // Lets the event loop run while the key is shown, so that painting and any events it
        // causes happen before the key is masked again.
        QTest::qWait(20);
        _key->set_revealed(false);
    });
}

void TestKeyField::no_event_or_query_carries_the_key()
{
#if QT_CONFIG(accessibility)
    if (!_accessible)
        QSKIP("Qt's accessibility could not be switched on here");
    QFETCH(FieldEdit, edit);
    edit(*_field);
    // Without this an empty list would pass the comparison below and prove nothing.
    QVERIFY(!carried.isEmpty()); // the events did come
    // Asks once more after the edit, as a screen reader does on its own account with no event to
    // prompt it.
    collect(QAccessible::queryAccessibleInterface(_field.get()));
    QCOMPARE(with_key_characters(KEY), QStringList());
#else
    QSKIP("a Qt without accessibility has no screen reader to tell");
#endif
}

// The other side of the silence about the key: the field must still be of use to a screen reader,
// with its role, its password state, its name and a length of seven.
void TestKeyField::the_field_says_a_password_of_so_many_characters()
{
#if QT_CONFIG(accessibility)
    type(*_field, KEY);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(_field.get());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().passwordEdit);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Secret"));
    QVERIFY(iface->textInterface());
    QCOMPARE(iface->textInterface()->characterCount(), KEY.size());
#else
    QSKIP("a Qt without accessibility has no screen reader to tell");
#endif
}

// Compares pictures of the widget with its text. The picture has to change when the key is
// revealed while the text stays masks, since text is what accessibility reads.
void TestKeyField::shown_the_key_is_painted_not_made_text()
{
    type(*_field, KEY);
    const QImage masked = _field->grab().toImage();
    _key->set_revealed(true);
    QVERIFY(_key->revealed());
    const QImage shown = _field->grab().toImage();
    QVERIFY(shown != masked);
    QCOMPARE(_field->text(), QString(KEY.size(), KeyField::MASK));
    _key->set_revealed(false);
    QVERIFY(!_key->revealed());
    // Masking again must bring back the very same pixels, so nothing of the revealed key stays
    // painted.
    QCOMPARE(_field->grab().toImage(), masked);
    QCOMPARE(_key->key(), KEY);
}

QTEST_MAIN(TestKeyField)
#include "tst_key_field.moc"
