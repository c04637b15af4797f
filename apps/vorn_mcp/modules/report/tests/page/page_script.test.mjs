// The report page's own steps, taken from the template's page script and run without a
// document: number and time texts, tables, prose, the missing-dataset text, display names,
// profit colours and chart sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const pageDir = process.env.QM_REPORT_PAGE_DIR;
const template = fs.readFileSync(path.join(pageDir, 'template.html'), 'utf8');
const scripts = [...template.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

test('the template has its four slots, in order, and a policy that allows only itself', () => {
  assert.equal(scripts.length, 3);
  assert.equal(scripts[0], '/*__ECHARTS__*/');
  assert.equal(scripts[1], '/*__QUARNEL__*/');
  assert.ok(scripts[2].includes('/*__PAYLOAD__*/ null'));
  const order = ['__TITLE__', '/*__ECHARTS__*/', '/*__QUARNEL__*/', '/*__PAYLOAD__*/ null'].map((m) => template.indexOf(m));
  assert.deepEqual([...order].sort((a, b) => a - b), order);
  assert.ok(order.every((i) => i >= 0));
  assert.match(template, /<html lang="zh-Hans">/);
  assert.match(template, /Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:"/);
});

const sandbox = { Intl, Date, JSON, Math };
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(path.join(pageDir, 'quarnel.js'), 'utf8'), sandbox);
vm.runInContext(scripts[2], sandbox);
const page = sandbox.reportPage;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('numbers are grouped in the zh-CN way with as many decimals as their size allows', () => {
  const cases = [[61234.5678, '61,234.568'], [1234567.25, '1,234,567.3'], [0.0031, '0.0031'], [7, '7'], [-1234.5, '-1,234.5'],
    [123456789.5, '123,456,790'], [0.123456, '0.1235']];
  for (const [v, text] of cases) assert.equal(page.formatNumber(v), text, String(v));
});

test('cells: time stamps in time columns, numbers, texts and missing values', () => {
  const ms = new Date(2025, 0, 31, 9, 5).getTime();
  assert.equal(page.cellText(ms, 'time'), '2025-01-31 09:05');
  assert.equal(page.cellText(ms, 'firstTime'), '2025-01-31 09:05');
  assert.equal(page.cellText(ms, 'lastTs'), '2025-01-31 09:05');
  assert.equal(page.cellText(ms, 'count'), page.formatNumber(ms));
  assert.equal(page.cellText(null, 'x'), '');
  assert.equal(page.cellText(undefined, 'x'), '');
  assert.equal(page.cellText('abc', 'x'), 'abc');
  assert.equal(page.cellText(true, 'x'), 'true');
  assert.equal(page.formatTime(ms), '2025-01-31 09:05');
});

test('the missing-dataset text names what the page embeds', () => {
  assert.equal(page.missingDataset('btc', { a: [], b: [] }), '数据集 "btc" 为空或不存在。页面内嵌的数据集：a、b');
  assert.equal(page.missingDataset(undefined, {}), '数据集 "(未指定 data_ref)" 为空或不存在。页面内嵌的数据集：（一个都没有）');
  assert.throws(() => page.tableHtml({ data_ref: 'none' }, { a: [{ x: 1 }] }), /数据集 "none" 为空或不存在/);
  assert.throws(() => page.tableHtml({ dataRef: 'a' }, { a: [] }), /数据集 "a" 为空或不存在/);
});

test('prose: headings, lists with strong items, paragraphs, code; markup stays text', () => {
  const html = page.proseHtml('## Heading\n- one\n- **two**\n\nplain `x<y` <b>');
  assert.equal(html, '<h3>Heading</h3><ul><li>one</li><li><strong>two</strong></li></ul><p>plain <code>x&lt;y</code> &lt;b&gt;</p>');
  assert.equal(page.proseHtml('a\r\n* b\nc\n* d'), '<p>a</p><ul><li>b</li></ul><p>c</p><ul><li>d</li></ul>');
});

test('tables: columns, numeric alignment decided by the first row, the limit and its note', () => {
  const rows = [{ coin: 'BTC', px: 61234.5678, time: new Date(2025, 0, 1).getTime(), n: '3' }, { coin: '<b>', px: 2, time: 0, n: 4 }];
  const html = page.tableHtml({ data_ref: 'd', columns: [], limit: 0 }, { d: rows });
  assert.ok(html.includes('<th>coin</th><th class="num">px</th><th>time</th><th>n</th>'), html);
  assert.ok(html.includes('<td class="num">61,234.568</td>'));
  assert.ok(html.includes('<td>2025-01-01 00:00</td>'));
  assert.ok(!html.includes('&lt;b&gt;'));  // one row shown
  assert.ok(html.includes('<div class="note">共 2 行，显示前 1 行。</div>'));
  const all = page.tableHtml({ data_ref: 'd', columns: ['coin', 'n'] }, { d: rows });
  assert.ok(all.includes('<td>&lt;b&gt;</td><td>4</td>'));  // a column whose first value is text stays left
  assert.ok(!all.includes('class="note"'));
});

test('display names reach axes, series, legend and the colour map', () => {
  const option = { xAxis: [{ name: 'time' }], yAxis: { name: 'close' }, series: [{ name: 'close' }, { name: 'other' }],
    legend: { name: 'x' }, visualMap: { __field: 'volume' } };
  page.applyDisplayNames(option, { time: '时间', close: '收盘', volume: '成交量' });
  assert.deepEqual(plain(option), { xAxis: [{ name: '时间' }], yAxis: { name: '收盘' }, series: [{ name: '收盘' }, { name: 'other' }],
    legend: { name: 'x' }, visualMap: { __field: 'volume', text: ['成交量', ''] } });
});

test('profit bars are coloured per bar, only for a bare "Profit" entry on a bar chart', () => {
  const q = (entry, type = 'Bar Chart') => ({ semantic_types: { pnl: entry }, chart_spec: { chartType: type, encodings: { y: { field: 'pnl' } } } });
  const colour = (entry, type) => {
    const o = { series: [{ type: 'bar' }, { type: 'line' }] };
    page.applyProfitColours(o, q(entry, type));
    return o.series.map((s) => s.itemStyle && s.itemStyle.color);
  };
  const [fn, none] = colour('Profit');
  assert.equal(none, undefined);
  assert.equal(fn({ value: -1 }), '#d5453b');
  assert.equal(fn({ value: 0 }), '#0f9960');
  assert.equal(fn({ value: [1, -3] }), '#d5453b');
  assert.deepEqual(colour({ semanticType: 'Profit' }), [undefined, undefined]);
  assert.deepEqual(colour('Profit', 'Line Chart'), [undefined, undefined]);
});

test('chart sizes and compiling a chart for the page', () => {
  assert.deepEqual(plain(page.chartSize(100, 400)), { width: 320, height: 260 });
  assert.deepEqual(plain(page.chartSize(800, 800)), { width: 800, height: 416 });
  assert.deepEqual(plain(page.chartSize(800, 2000)), { width: 800, height: 520 });
  const block = { kind: 'chart', data_ref: 'd', quarnel: { semantic_types: { c: 'Category', v: 'Profit' },
    field_display_names: { v: '盈亏' }, chart_spec: { chartType: 'Bar Chart', encodings: { x: 'c', y: 'v' } } } };
  const got = page.compileChart(block, { d: [{ c: 'a', v: -1 }, { c: 'b', v: 2 }] }, { width: 500, height: 300 });
  assert.equal(got.width, 500);
  assert.equal(got.height, 300);
  assert.ok(Object.keys(got.option).every((k) => !k.startsWith('_')));
  assert.equal(got.option.series[0].name, '盈亏');
  assert.equal(typeof got.option.series[0].itemStyle.color, 'function');
  assert.throws(() => page.compileChart({ ...block, data_ref: 'x' }, { d: [] }, { width: 500, height: 300 }), /数据集 "x"/);
});
