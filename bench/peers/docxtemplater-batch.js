// The peer batch: docxtemplater fills the template once per row, reading it from
// disk every time as Rowquill does, with [ ] as delimiters.
// node docxtemplater-batch.js TEMPLATE.docx ROWS.json OUTPUT_DIR
const fs = require('fs');
const path = require('path');
const PizZip = require('pizzip');
const Docxtemplater = require('docxtemplater');

const [template, rowsFile, outputDir] = process.argv.slice(2);
const table = JSON.parse(fs.readFileSync(rowsFile, 'utf8'));
fs.mkdirSync(outputDir, { recursive: true });
table.data.forEach((row, i) => {
    const zip = new PizZip(fs.readFileSync(template, 'binary'));
    const doc = new Docxtemplater(zip, {
        delimiters: { start: '[', end: ']' },
        paragraphLoop: true,
        linebreaks: true,
        nullGetter: () => '',
    });
    const values = {};
    table.headers.forEach((header, j) => { values[header] = row[j] ?? ''; });
    doc.render(values);
    const bytes = doc.getZip().generate({ type: 'nodebuffer', compression: 'DEFLATE' });
    fs.writeFileSync(path.join(outputDir, `${i + 1}.docx`), bytes);
});
