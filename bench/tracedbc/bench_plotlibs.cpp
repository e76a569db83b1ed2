// Plotting libraries compared: which one keeps 1 000 000 points interactive.
//
// The same signal (an engine speed that climbs and falls, with noise: every point differs from its
// neighbours, as real bus data does) is put into a QCustomPlot graph and into a Qt Charts line series,
// each in a widget of 1200 x 600 pixels on screen. Panning is timed frame by frame: the visible range
// moves by 1 % and the widget is repainted at once, as a drag does. Printed per library and view
// (nine tenths of the points visible, a tenth of them visible): median, 95th percentile and longest frame, and the
// time to hand the points over.
//
//   bench_plotlibs [points=1000000] [frames=60]

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

namespace
{
constexpr int Width = 1200;
constexpr int Height = 600;

struct Stats {
    double median = 0, p95 = 0, max = 0;
};

Stats stats(QVector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Stats s;
    if (ms.isEmpty())
        return s;
    s.median = ms.at(ms.size() / 2);
    s.p95 = ms.at(qMin(ms.size() - 1, int(ms.size() * 0.95)));
    s.max = ms.last();
    return s;
}

void makeSignal(int points, QVector<double> *keys, QVector<double> *values)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-15.0, 15.0);
    keys->resize(points);
    values->resize(points);
    for (int i = 0; i < points; ++i) {
        const double t = i * 0.001; // 1 kHz samples
        (*keys)[i] = t;
        (*values)[i] = 1500 + 600 * std::sin(t / 15.0) + 200 * std::sin(t * 1.3) + noise(random);
    }
}

// Pans over [0, span] of a data set that lasts `total` seconds: frames of 1 % of the span each.
QVector<double> pan(int frames, double total, double span, const std::function<void(double lower, double upper)> &frame)
{
    QVector<double> ms;
    double lower = 0.0;
    const double step = span / 100.0;
    for (int i = 0; i < frames; ++i) {
        lower += step;
        if (lower + span > total)
            lower = 0.0;
        QElapsedTimer t;
        t.start();
        frame(lower, lower + span);
        ms.append(t.nsecsElapsed() / 1e6);
    }
    return ms;
}

void print(const char *library, const char *view, double loadMs, const Stats &s)
{
    std::printf("%-12s %-22s load %8.1f ms   frame median %8.1f ms   p95 %8.1f ms   max %8.1f ms   (%5.1f frames/s)\n",
                library, view, loadMs, s.median, s.p95, s.max, s.median > 0 ? 1000.0 / s.median : 0.0);
    std::fflush(stdout);
}

void benchCustomPlot(const QVector<double> &keys, const QVector<double> &values, int frames)
{
    QCustomPlot plot;
    plot.resize(Width, Height);
    plot.setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    QCPGraph *graph = plot.addGraph();
    QElapsedTimer load;
    load.start();
    graph->setData(keys, values, true);
    plot.rescaleAxes();
    const double loadMs = load.nsecsElapsed() / 1e6;
    plot.show();
    QApplication::processEvents();
    const double total = keys.last();
    for (double part : {0.9, 0.1}) {
        const double span = total * part;
        const Stats s = stats(pan(frames, total, span, [&](double lower, double upper) {
            plot.xAxis->setRange(lower, upper);
            plot.replot(QCustomPlot::rpImmediateRefresh);
            QApplication::processEvents();
        }));
        print("QCustomPlot", part > 0.5 ? "9/10 visible" : "1/10 visible", loadMs, s);
    }
}

void benchCharts(const QVector<double> &keys, const QVector<double> &values, int frames, int points)
{
    auto *series = new QtCharts::QLineSeries;
    QVector<QPointF> data(keys.size());
    for (int i = 0; i < keys.size(); ++i)
        data[i] = QPointF(keys.at(i), values.at(i));
    auto *chart = new QtCharts::QChart;
    chart->legend()->hide();
    QElapsedTimer load;
    load.start();
    series->replace(data);
    chart->addSeries(series);
    auto *x = new QtCharts::QValueAxis;
    auto *y = new QtCharts::QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    y->setRange(*std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    const double loadMs = load.nsecsElapsed() / 1e6;
    QtCharts::QChartView view(chart);
    view.resize(Width, Height);
    view.show();
    QApplication::processEvents();
    const double total = keys.last();
    // Qt Charts draws every point of the series each frame: fewer frames keep the run short.
    const int chartFrames = points > 200000 ? qMin(frames, 10) : frames;
    for (double part : {0.9, 0.1}) {
        const double span = total * part;
        const Stats s = stats(pan(chartFrames, total, span, [&](double lower, double upper) {
            x->setRange(lower, upper);
            QApplication::processEvents(); // the chart lays its series out from the event loop
            view.viewport()->repaint();
        }));
        print("Qt Charts", part > 0.5 ? "9/10 visible" : "1/10 visible", loadMs, s);
    }
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int points = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 1000000;
    const int frames = argc > 2 ? std::max(5, std::atoi(argv[2])) : 60;
    QVector<double> keys, values;
    makeSignal(points, &keys, &values);
    std::printf("%d points, %d x %d pixels, platform %s\n", points, Width, Height,
                qPrintable(QGuiApplication::platformName()));
    benchCustomPlot(keys, values, frames);
    benchCharts(keys, values, frames, points);
    return 0;
}
