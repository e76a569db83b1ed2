#ifndef PLUGINSELECTION_H
#define PLUGINSELECTION_H

#include <QDialog>

class CanBusDevice;
class QFileInfo;

namespace Ui
{
class PluginSelection;
}

// "插件选择": the adapter driver libraries in a folder ("subjoindlls"), newest first. "更新" hands the
// chosen file to the main window (selectedPlugin), which swaps the driver with updateDriver().
class PluginSelection : public QDialog
{
    Q_OBJECT
public:
    static constexpr int PathRole = 1000;
    // The file name the driver has beside the program, as the device is built with it.
    static const char DriverPath[];

    explicit PluginSelection(const QString &folder, QWidget *parent = nullptr);
    ~PluginSelection() override;

    // The suffix of a driver library on this system: "dll", "so" or "dylib".
    static QString librarySuffix();
    // "<name>  (<yyyy-MM-ddThh:mm>  <size in thousands of bytes, rounded half up> KB)"
    static QString entryText(const QFileInfo &file);

    // Lists the folder again (also each time the dialog is shown).
    void refresh();

    // Unloads the device's driver, replaces the driver file with pluginPath, loads it again and tells
    // the user "更新成功：已使用%1" or "更新失败：%1". A file that is not a usable driver is refused and
    // the old driver stays. Blocks until the device (on whatever thread) has let go of the library.
    static bool updateDriver(CanBusDevice *device, const QString &pluginPath, QWidget *parent);

signals:
    void selectedPlugin(const QString &pluginPath);

private slots:
    void on_updateButton_clicked();
    void on_cancelButton_clicked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Ui::PluginSelection *ui;
    QString folder;
};

#endif // PLUGINSELECTION_H
