// One file dragged from a file manager onto the window fills the firmware
// field and moves the remembered directory; anything else changes nothing.

#include "settings/settings.h"
#include "tasks/task_queue.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include "test_files.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

#include <memory>

using test_files::write_file;

namespace {

enum class Payload { OneFile, TwoFiles, Folder, RemoteUrl, MissingFile, PlainText };

} // namespace

Q_DECLARE_METATYPE(Payload)

class TestFirmwareDrop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        _install = ui_fixture::new_installation();
        QVERIFY(_install);
    }
    void cleanup() { _install.reset(); }

    void a_dropped_file_fills_the_firmware_field_and_moves_the_directory_data();
    void a_dropped_file_fills_the_firmware_field_and_moves_the_directory();
    void nothing_is_dropped_while_busy();

private:
    std::unique_ptr<QTemporaryDir> _install;
    TaskQueue _queue;
};

void TestFirmwareDrop::a_dropped_file_fills_the_firmware_field_and_moves_the_directory_data()
{
    QTest::addColumn<Payload>("payload");
    QTest::addColumn<bool>("taken");
    QTest::newRow("one file from a file manager is taken") << Payload::OneFile << true;
    QTest::newRow("two files are refused") << Payload::TwoFiles << false;
    QTest::newRow("a folder is refused") << Payload::Folder << false;
    QTest::newRow("a remote URL is refused") << Payload::RemoteUrl << false;
    QTest::newRow("a file that is gone is refused") << Payload::MissingFile << false;
    QTest::newRow("plain text is refused") << Payload::PlainText << false;
}

void TestFirmwareDrop::a_dropped_file_fills_the_firmware_field_and_moves_the_directory()
{
    QFETCH(Payload, payload);
    QFETCH(bool, taken);

    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath(QStringLiteral("images")));
    const QString image = files.filePath(QStringLiteral("images/new image.cod"));
    const QString other = files.filePath(QStringLiteral("images/other.cod"));
    QVERIFY(write_file(image, "image"));
    QVERIFY(write_file(other, "other"));

    QMimeData mime;
    switch (payload) {
    case Payload::OneFile:
        mime.setUrls({QUrl::fromLocalFile(image)});
        break;
    case Payload::TwoFiles:
        mime.setUrls({QUrl::fromLocalFile(image), QUrl::fromLocalFile(other)});
        break;
    case Payload::Folder:
        mime.setUrls({QUrl::fromLocalFile(files.filePath(QStringLiteral("images")))});
        break;
    case Payload::RemoteUrl:
        mime.setUrls({QUrl(QStringLiteral("https://example.org/image.cod"))});
        break;
    case Payload::MissingFile:
        mime.setUrls({QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.cod")))});
        break;
    case Payload::PlainText:
        mime.setText(image);
        break;
    }

    auto window = ui_fixture::make_window(*_install, &_queue);
    window->line_edit_firmware->setText(QStringLiteral("/old/image.cod"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Over the firmware field itself: the field hands the drop to the window.
    QVERIFY(!window->line_edit_firmware->acceptDrops());
    QVERIFY(window->acceptDrops());
    const QPoint at = window->line_edit_firmware->mapTo(window.get(), QPoint(5, 5));

    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QCOMPARE(enter.isAccepted(), taken);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QCOMPARE(drop.isAccepted(), taken);

    QCOMPARE(window->line_edit_firmware->text(), taken ? image : QStringLiteral("/old/image.cod"));
    QVERIFY(window->close());
    QCOMPARE(get_params(_install->path()),
             (Params {{QStringLiteral("dirname"),
                       taken ? files.filePath(QStringLiteral("images")) : _install->path()}}));
}

void TestFirmwareDrop::nothing_is_dropped_while_busy()
{
    QTemporaryDir files;
    const QString image = files.filePath(QStringLiteral("image.cod"));
    QVERIFY(write_file(image, "image"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(image)});

    auto window = ui_fixture::make_window(*_install, &_queue);
    window->set_widgets_to_state(true);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QCOMPARE(window->line_edit_firmware->text(), QString());
    window->set_widgets_to_state(false);
}

QTEST_MAIN(TestFirmwareDrop)
#include "tst_firmware_drop.moc"
