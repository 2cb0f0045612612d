// The per-document cost of a batch: open the template, fill it, save it.
// The template is tests/data/contract.docx: two pages, ten placeholders (two
// split across runs), a 4x6 table, a header and a footer.
#include "FileIo.h"
#include "docx/DocxDocument.h"
#include "docx/TemplateCheck.h"
#include "convert/WordHandler.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

const QString kTemplate = QStringLiteral(ROWQUILL_TEST_DATA_DIR "/contract.docx");

FieldMapping contract_row(int index)
{
    FieldMapping mapping;
    mapping.insert(QStringLiteral("姓名"), QStringLiteral("张三%1").arg(index));
    mapping.insert(QStringLiteral("身份证号"), QStringLiteral("110101199001011234"));
    mapping.insert(QStringLiteral("公司名称"), QStringLiteral("示例科技有限公司"));
    mapping.insert(QStringLiteral("合同编号"), QStringLiteral("HT-2026-%1").arg(index, 5, 10, QLatin1Char('0')));
    mapping.insert(QStringLiteral("部门"), QStringLiteral("研发部"));
    mapping.insert(QStringLiteral("职位"), QStringLiteral("高级工程师"));
    mapping.insert(QStringLiteral("月薪"), QStringLiteral("12000"));
    mapping.insert(QStringLiteral("入职日期"), QStringLiteral("2026-01-01"));
    mapping.insert(QStringLiteral("到期日期"), QStringLiteral("2028-12-31"));
    mapping.insert(QStringLiteral("联系电话"), QStringLiteral("13800138000"));
    return mapping;
}

void BM_OpenFillSaveInMemory(benchmark::State& state)
{
    const QByteArray bytes = read_whole_file(kTemplate);
    const FieldMapping mapping = contract_row(1);
    for (auto _ : state) {
        const auto document = docx::Document::open_bytes(bytes);
        WordHandler::replace_in_doc(*document, mapping);
        benchmark::DoNotOptimize(document->save_to_bytes());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("documents");
}
BENCHMARK(BM_OpenFillSaveInMemory);

// As a batch does it: the template read from disk, the result written as a new file.
void BM_GenerateToDisk(benchmark::State& state)
{
    QTemporaryDir dir;
    WordHandler handler;
    handler._docx_template_path = kTemplate;
    int index = 0;
    for (auto _ : state) {
        ++index;
        handler.generate(contract_row(index), dir.filePath(QStringLiteral("合同_%1.docx").arg(index)));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("documents");
}
BENCHMARK(BM_GenerateToDisk);

void BM_DetectPlaceholders(benchmark::State& state)
{
    WordHandler handler;
    handler._docx_template_path = kTemplate;
    for (auto _ : state)
        benchmark::DoNotOptimize(handler._detect_placeholders());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectPlaceholders);

// What loading a template does: open it and check every place it can hold a
// placeholder (the names filling finds, the places it skips, near misses).
void BM_CheckTemplate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(check_template(*docx::Document::open(kTemplate)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckTemplate);

void BM_FillParagraph(benchmark::State& state)
{
    const QByteArray bytes = read_whole_file(kTemplate);
    const FieldMapping mapping = contract_row(1);
    const auto document = docx::Document::open_bytes(bytes);
    const std::vector<docx::Paragraph> paragraphs = document->paragraphs();
    // The paragraph holding a placeholder split across three runs.
    docx::Paragraph target = paragraphs.at(2);
    const std::vector<docx::Run> runs = target.runs();
    std::vector<std::string> original;
    for (const docx::Run& run : runs)
        original.push_back(run.text());
    for (auto _ : state) {
        WordHandler::_replace_in_paragraph(target, mapping);
        state.PauseTiming();
        std::vector<docx::Run> current = target.runs();
        for (std::size_t i = 0; i < current.size(); ++i)
            current[i].set_text(original[i]);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillParagraph);

} // namespace

BENCHMARK_MAIN();
