// The thread-sanitized run's check of itself (tsan.sh runs it first): a race
// in code that Qt calls, a timer's slot here as in Lumeta's window, must be
// reported, while Qt's own work on its threads (the raster paint engine
// filling a large shape on its thread pool) must not be.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Written by a thread of the probe's and read in the slot with no lock
// between: the one race the run must report.
int shared = 0;
// Relaxed, so that it orders nothing for the sanitizer: it only makes the
// slot read after the thread has written.
std::atomic<bool> written{false};

__attribute__((noinline)) int readWithoutTheLock()
{
    return shared;
}

void paintOnQtsThreadPool()
{
    QImage image(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 8; ++i) {
        painter.setBrush(i % 2 == 0 ? Qt::red : Qt::blue);
        painter.drawEllipse(i * 8, i * 8, 1024 - i * 16, 1024 - i * 16);
        painter.fillRect(i, i, 1000, 1000, QColor(i * 30, 0, 0, 128));
        painter.setPen(QPen(Qt::black, 9));
        painter.drawLine(i * 100, 0, i * 100, 1023);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::thread writer([] {
        shared = 1;
        written.store(true, std::memory_order_relaxed);
    });
    QTimer::singleShot(0, &app, [&app] {
        paintOnQtsThreadPool();
        while (!written.load(std::memory_order_relaxed))
            std::this_thread::yield();
        std::printf("read %d\n", readWithoutTheLock());
        paintOnQtsThreadPool();
        app.quit();
    });
    const int status = QGuiApplication::exec();
    writer.join();
    return status;
}
