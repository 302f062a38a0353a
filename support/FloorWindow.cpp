// The floor of the measuring scripts: a bare Qt Widgets window of the program's size that
// repaints the same area as the program does for each block (157 rows across the window's
// width) 20 times a second, and nothing else: no sound, no analysis, no layout. What it costs
// is what any Qt Widgets program pays for such a repaint on the platform it runs on.
//   kelvara_floor [ROWS]
// The window is titled "Kelvara floor"; ROWS (157 unless given) is the height repainted.
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

class Floor : public QWidget {
public:
    explicit Floor(int rows) : rows_(rows) {
        setWindowTitle(QStringLiteral("Kelvara floor"));
        resize(1008, 517);
        setAttribute(Qt::WA_OpaquePaintEvent);
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] {
            ++frame_;
            update(0, 0, width(), rows_);
        });
        timer->start(50);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // A shade that changes with each repaint, so that every pixel of the rows changes.
        const int shade = frame_ % 2 == 0 ? 0 : 32;
        painter.fillRect(event->rect(), QColor(shade, shade, shade));
    }

private:
    int rows_;
    long frame_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int rows = 157;
    if (argc > 2 || (argc == 2 && (rows = std::atoi(argv[1])) <= 0)) {
        std::fprintf(stderr, "usage: kelvara_floor [ROWS]\n");
        return 2;
    }
    Floor floor(rows);
    floor.show();
    return QApplication::exec();
}
