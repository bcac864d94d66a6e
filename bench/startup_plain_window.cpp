// The floor of the start-up benchmark: a plain Qt Widgets program that shows a window like the
// sign-on window (caption, introductory text, logo, the two code fields, the buttons, the
// status strip) and runs until it is ended.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog window;
    window.setWindowTitle("ORVEL Sign-on");
    auto* layout = new QVBoxLayout(&window);
    auto* intro = new QPlainTextEdit(&window);
    intro->setReadOnly(true);
    intro->setPlainText("Welcome to the server.\nHelp: https://help.example/signon");
    layout->addWidget(intro, 1);
    auto* middle = new QHBoxLayout();
    middle->addWidget(new QLabel("ORVEL", &window));
    auto* fields = new QVBoxLayout();
    for (const char* caption : {"&Access Code:", "&Verify Code:"}) {
        auto* label = new QLabel(caption, &window);
        auto* edit = new QLineEdit(&window);
        edit->setEchoMode(QLineEdit::Password);
        label->setBuddy(edit);
        fields->addWidget(label);
        fields->addWidget(edit);
    }
    auto* ok = new QPushButton("&OK", &window);
    ok->setDefault(true);
    fields->addWidget(ok);
    fields->addWidget(new QPushButton("&Cancel", &window));
    fields->addWidget(new QCheckBox("C&hange Verify Code", &window));
    middle->addLayout(fields);
    layout->addLayout(middle);
    auto* strip = new QHBoxLayout();
    for (const char* caption : {"Server:", "Volume:", "UCI:", "Port:"}) {
        strip->addWidget(new QLabel(caption, &window));
        strip->addWidget(new QLabel("-", &window));
    }
    layout->addLayout(strip);
    window.resize(779, 580);  // the sign-on window's size
    window.show();
    return app.exec();
}
