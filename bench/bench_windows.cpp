// The main window's work on books of 1,000 to 1,000,000 persons, through the real widgets:
// the list reload, the window shown, a click on a name, a whole add and a whole remove
// (at a million, the processor time is the figure to read); and on a book that
// holds a 10 MB name and a 10 MB address among ordinary persons.
#include "platform/application.h"
#include "book.h"
#include "platform/dialogs.h"
#include "forms/frm1.h"
#include "forms/frm2.h"
#include "forms/frm3.h"
#include "forms/frm4.h"
#include "platform/files.h"
#include "store/inifiles.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The program's windows over a generated book, as start-up makes them.
struct Program {
    QTemporaryDir dir;
    TApplication app;
    int persons;

    explicit Program(int n) : persons(n)
    {
        app.Title = "Penwick 2";
        build_file_paths(dir.filePath("penwick").toStdString());
        QFile::copy(QStringLiteral(PENWICK_TEMPLATE), QString::fromStdString(template_path));
        bench::writeBook(QString::fromStdString(dbase_path), n);
        app.CreateForm(the_form);
        app.CreateForm(addentry);
        app.CreateForm(findentry);
        app.CreateForm(about_book);
        the_form->show();
    }
    ~Program() { the_form->hide(); }
};

// What the window does after a change before the user sees it: the list laid out again
// and painted, which the event loop does once the handler has returned.
void settle()
{
    QCoreApplication::processEvents();
}

void ReloadList(benchmark::State& state)
{
    Program program(int(state.range(0)));
    for (auto _ : state)
        the_form->reload_list();
    state.counters["listed"] = the_form->thelist->count();
}

// The main window shown over the book, its list filled and painted: the part of the
// start-up that grows with the book.
void ShowWindow(benchmark::State& state)
{
    Program program(int(state.range(0)));
    for (auto _ : state) {
        the_form->hide();
        the_form->show();
        benchmark::DoNotOptimize(the_form->grab());
    }
}

void ClickName(benchmark::State& state)
{
    Program program(int(state.range(0)));
    // The last person: the address is read from the far end of the file.
    the_form->thelist->SetItemIndex(program.persons - 1);
    for (auto _ : state) {
        the_form->thelistClick();
        settle();
    }
}

// A letter typed in the list, which no name starts with: the list looks through every
// name for one that does.
void TypeLetter(benchmark::State& state)
{
    Program program(int(state.range(0)));
    the_form->thelist->setFocus();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        QApplication::sendEvent(the_form->thelist, &press);
        settle();
    }
}

void AddPerson(benchmark::State& state)
{
    Program program(int(state.range(0)));
    for (auto _ : state) {
        addentry->h_sec->setText(QString::fromUtf8("Zoë Newcomer"));
        addentry->h_eml->setText("zoe@example.org");
        addentry->Button1Click();
        settle();
        state.PauseTiming();
        TIniFile(dbase_path).EraseSection("Zoë Newcomer");
        the_form->reload_list();
        state.ResumeTiming();
    }
}

void RemovePerson(benchmark::State& state)
{
    Program program(int(state.range(0)));
    const int middle = program.persons / 2;
    const std::string name = bench::personName(middle);
    for (auto _ : state) {
        state.PauseTiming();
        the_form->reload_list();
        the_form->thelist->SetItemIndex(middle);
        message_boxes::answerNext(QMessageBox::Yes);
        state.ResumeTiming();
        the_form->RxSpeedButton2Click();
        settle();
        state.PauseTiming();
        TIniFile(dbase_path).WriteString(name, "email", bench::personAddress(middle));
        state.ResumeTiming();
    }
    message_boxes::takeShown();
}

// The book of 1,000 persons with a person of a 10 MB name (row 500) and one of a 10 MB
// address (row 501) among them.
struct LongBook : Program {
    LongBook() : Program(0)
    {
        const QByteArray ordinary = bench::bookOf(1000);
        const qsizetype middle = bench::bookOf(500).size();
        QFile file(QString::fromStdString(dbase_path));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(ordinary.left(middle));
        file.write("[" + QByteArray(10 << 20, 'N') + "]\r\nemail=long.name@example.org\r\n");
        file.write("[Long Address]\r\nemail=" + QByteArray(10 << 20, 'a') + "@example.org\r\n");
        file.write(ordinary.mid(middle));
        file.close();
        the_form->reload_list();
        if (the_form->thelist->Items.Strings(500).size() != 10 << 20)
            qFatal("the long name is not at row 500");
    }
};

void ReadLongBook(benchmark::State& state)
{
    LongBook program;
    QByteArray content;
    for (auto _ : state)
        ReadRegularFile(dbase_path, content);
    state.counters["MB"] = double(content.size()) / 1e6;
}

// The list filled and the window painted, as at start-up.
void ShowLongBook(benchmark::State& state)
{
    LongBook program;
    for (auto _ : state) {
        the_form->reload_list();
        benchmark::DoNotOptimize(the_form->grab());
    }
}

// A click on the long entry, its page laid out and painted.
void ClickLongEntry(benchmark::State& state)
{
    LongBook program;
    const int row = int(state.range(0));
    for (auto _ : state) {
        the_form->thelist->SetItemIndex(row);
        the_form->thelistClick();
        benchmark::DoNotOptimize(the_form->the_wb->grab());
    }
}

} // namespace

BENCHMARK(ReadLongBook)->Unit(benchmark::kMillisecond);
BENCHMARK(ShowLongBook)->Unit(benchmark::kMillisecond);
BENCHMARK(ClickLongEntry)->ArgName("row")->Arg(500)->Arg(501)->Unit(benchmark::kMillisecond);
// A million persons too: each interaction's CPU time (the "CPU" column) must stay linear
// from 100,000.
BENCHMARK(ReloadList)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ShowWindow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ClickName)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(TypeLetter)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(AddPerson)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RemovePerson)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
