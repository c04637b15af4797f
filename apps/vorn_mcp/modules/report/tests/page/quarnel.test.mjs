// The chart grammar per chart type: the series it makes, the order of their data, the value
// axes' bounds, its failures, the escaping of tooltip texts; every option is drawn by the real
// ECharts (server-side SVG) to show that ECharts takes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const pageDir = process.env.QM_REPORT_PAGE_DIR;
const echarts = require(process.env.QM_ECHARTS);

function loadQuarnel() {
  const sandbox = {};
  vm.createContext(sandbox);
  const before = new Set(Object.keys(sandbox));
  vm.runInContext(fs.readFileSync(path.join(pageDir, 'quarnel.js'), 'utf8'), sandbox);
  const added = Object.keys(sandbox).filter((k) => !before.has(k));
  return { Quarnel: sandbox.Quarnel, added };
}
const { added } = loadQuarnel();
// The checks run on a copy in this realm, so that its arrays compare as arrays.
vm.runInThisContext(fs.readFileSync(path.join(pageDir, 'quarnel.js'), 'utf8'));
const Quarnel = globalThis.Quarnel;

const T0 = Date.UTC(2025, 0, 1);
const rows = [];
for (let i = 0; i < 12; i++) {
  rows.push({ time: T0 + i * 3600000, coin: i % 3 === 0 ? 'ETH' : 'BTC', day: 'd' + (i % 4), open: 100 + i, high: 104 + i,
    low: 96 + i, close: 101 + i, volume: i + 1, closedPnl: (i % 3) - 1 });
}
const semantic = { time: 'DateTime', coin: 'Category', day: 'Category', open: 'Price', high: 'Price', low: 'Price',
  close: 'Price', volume: 'Quantity', closedPnl: 'Profit' };

function compile(chartType, encodings, extra = {}) {
  return Quarnel.assembleECharts({ data: { values: extra.rows || rows }, semantic_types: extra.semantic || semantic,
    field_display_names: extra.names, chart_spec: { chartType, encodings, canvasSize: { width: 640, height: 320 } },
    options: { addTooltips: true } });
}
// Drawn by ECharts on the server side: the SVG text, and the values that tooltips are given for
// the first series' points `at`.
function drawn(option, at = []) {
  const o = { ...option };
  for (const k of Object.keys(o)) if (k.startsWith('_')) delete o[k];
  const chart = echarts.init(null, null, { renderer: 'svg', ssr: true, width: 640, height: option._height || 320 });
  chart.setOption(o, true);
  const svg = chart.renderToSVGString();
  const series = chart.getModel().getSeriesByIndex(0);
  const values = at.map((i) => series.getDataParams(i).value);
  chart.dispose();
  return { svg, values };
}
const draw = (option) => drawn(option).svg;
const first = (v) => (Array.isArray(v) ? v[0] : v);

// Every axis name of the option is drawn whole on the canvas: its text box (12 px type: about
// 7 px a Latin letter, a full em a wide one; placed by its anchor) lies inside width x height.
function assertAxisNamesOnCanvas(option, svg) {
  const width = option._width || 640, height = option._height || 320;
  const names = new Set([...[option.xAxis].flat(), ...[option.yAxis].flat()].map((a) => a && a.name).filter(Boolean));
  const texts = [...svg.matchAll(/<text([^>]*)>([^<]*)<\/text>/g)].filter((m) => names.has(m[2]));
  for (const [, attrs, text] of texts) {
    const [, tx, ty] = attrs.match(/translate\(([-\d.]+) ([-\d.]+)\)/).map(Number);
    const y = ty + Number((attrs.match(/ y="([-\d.]+)"/) || [0, 0])[1]);
    const w = [...text].reduce((sum, c) => sum + (c.codePointAt(0) < 0x2e80 ? 7 : 12), 0);
    const anchor = (attrs.match(/text-anchor="(\w+)"/) || [0, 'start'])[1];
    const left = anchor === 'middle' ? tx - w / 2 : anchor === 'end' ? tx - w : tx;
    assert.ok(left >= 0 && left + w <= width, `axis name ${text} runs off the sides: ${left}..${left + w}`);
    assert.ok(y - 6 >= 0 && y + 6 <= height, `axis name ${text} runs off the top or bottom: ${y}`);
  }
}

test('assigns only the global Quarnel', () => {
  assert.deepEqual(added, ['Quarnel']);
  assert.equal(Quarnel.chartTypes.length, 13);
});

const cases = [
  ['Line Chart', { x: 'day', y: 'volume' }, (o) => {
    assert.equal(o.series.length, 1);
    assert.deepEqual(first(o.xAxis).data, ['d0', 'd1', 'd2', 'd3']);  // row order
    assert.deepEqual(o.series[0].data, [1 + 5 + 9, 2 + 6 + 10, 3 + 7 + 11, 4 + 8 + 12]);
    assert.equal(first(o.yAxis).scale, false);  // from zero
  }],
  ['Line Chart', { x: 'time', y: 'close', color: 'coin' }, (o) => {
    assert.equal(o.series.length, 2);
    assert.equal(first(o.xAxis).type, 'time');
    assert.deepEqual(o.series.map((s) => s.name), ['ETH', 'BTC']);
    assert.deepEqual(o.series[0].data[0], [T0, 101]);
    assert.deepEqual(o.legend.data, ['ETH', 'BTC']);
  }],
  ['Area Chart', { x: 'day', y: 'close' }, (o) => {
    assert.ok(o.series[0].areaStyle);
  }],
  ['Bar Chart', { x: { field: 'day', sortBy: 'y', sortOrder: 'descending' }, y: 'volume' }, (o) => {
    assert.deepEqual(first(o.xAxis).data, ['d3', 'd2', 'd1', 'd0']);
    assert.deepEqual(o.series[0].data, [24, 21, 18, 15]);
  }],
  ['Bar Chart', { x: 'day', y: { field: 'volume', aggregate: 'mean' } }, (o) => {
    assert.deepEqual(o.series[0].data, [5, 6, 7, 8]);
  }],
  ['Bar Chart', { x: 'volume', y: 'coin' }, (o) => {
    assert.equal(first(o.yAxis).type, 'category');  // a measure on x lays the bars down
    assert.deepEqual(first(o.yAxis).data, ['ETH', 'BTC']);
  }],
  ['Grouped Bar Chart', { x: 'day', y: 'volume', group: 'coin' }, (o) => {
    assert.deepEqual(o.series.map((s) => s.name), ['ETH', 'BTC']);
    assert.equal(o.series[0].stack, undefined);
    // ETH trades on rows 0, 3, 6 and 9: days d0, d3, d2, d1.
    assert.deepEqual(o.series[0].data, [1, 10, 7, 4]);
  }],
  ['Stacked Bar Chart', { x: 'day', y: 'volume', color: 'coin' }, (o) => {
    assert.ok(o.series.every((s) => s.stack === 'total'));
  }],
  ['Heatmap', { x: 'day', y: 'coin', color: 'volume' }, (o) => {
    assert.equal(o.series[0].type, 'heatmap');
    assert.equal(o.visualMap.__field, 'volume');
    assert.equal(o.visualMap.min, 1 + 0);
    assert.deepEqual(o.series[0].data[0].value, [0, 0, 1]);
  }],
  ['Scatter Plot', { x: 'open', y: 'close', size: 'volume' }, (o) => {
    assert.equal(o.series[0].type, 'scatter');
    assert.deepEqual(o.series[0].data[0], [100, 101, 1]);
    assert.equal(o.series[0].symbolSize([0, 0, 1]), 6);
    assert.equal(o.series[0].symbolSize([0, 0, 12]), 30);
  }],
  ['Regression', { x: 'open', y: 'close' }, (o) => {
    assert.equal(o.series.length, 2);
    const fit = o.series[1].data.flat();
    [100, 101, 111, 112].forEach((v, i) => assert.ok(Math.abs(fit[i] - v) < 1e-9, `${fit}`));
  }],
  ['Boxplot', { x: 'coin', y: 'volume' }, (o) => {
    assert.equal(o.series[0].type, 'boxplot');
    assert.deepEqual(o.series[0].data[0], [1, 3.25, 5.5, 7.75, 10]);  // ETH: 1, 4, 7, 10
  }],
  ['Histogram', { x: 'volume' }, (o) => {
    const counts = o.series[0].data;
    assert.equal(counts.reduce((a, b) => a + b, 0), rows.length);
    assert.equal(first(o.xAxis).data.length, counts.length);
  }],
  ['Waterfall Chart', { x: 'day', y: 'closedPnl' }, (o) => {
    assert.deepEqual(o.series.map((s) => s.name), ['base', '增加', '减少']);
    assert.equal(o.series[0].itemStyle.color, 'transparent');
  }],
  ['Candlestick Chart', { x: 'time', open: 'open', high: 'high', low: 'low', close: 'close' }, (o) => {
    assert.deepEqual(o.series[0].data[0], [100, 101, 96, 104]);
    assert.equal(first(o.xAxis).data.length, rows.length);
    assert.equal(first(o.yAxis).scale, false);
  }],
  ['Pie Chart', { size: 'volume', color: 'coin' }, (o) => {
    assert.deepEqual(o.series[0].data, [{ name: 'ETH', value: 22 }, { name: 'BTC', value: 56 }]);
  }],
];
for (const [type, enc, check] of cases) {
  test(`${type} over ${JSON.stringify(enc)}`, () => {
    const option = compile(type, enc);
    check(option);
    const svg = draw(option);
    assert.match(svg, /^<svg/);
    assertAxisNamesOnCanvas(option, svg);
  });
}

// Long series reach ECharts as typed arrays: they must draw, and show in tooltips, exactly what
// the same points as arrays do (a candle's category index is ECharts' own first value).
test('long series travel as typed arrays that draw like the same points in arrays', () => {
  const long = [];
  for (let i = 0; i < 2500; i++) {
    const p = 100 + (i % 37) - (i % 11);
    long.push({ time: T0 + i * 60000, open: p, high: p + 3 + (i % 5), low: p - 2 - (i % 3), close: p + (i % 7) - 3, volume: 1 + (i % 13) });
  }
  const charts = [['Line Chart', { x: 'time', y: 'close' }, 2, false], ['Scatter Plot', { x: 'open', y: 'close' }, 2, false],
    ['Candlestick Chart', { x: 'time', open: 'open', high: 'high', low: 'low', close: 'close' }, 5, true]];
  for (const [type, enc, width, indexed] of charts) {
    const typed = compile(type, enc, { rows: long });
    const data = typed.series[0].data;
    assert.ok(data instanceof Float64Array, type);
    assert.equal(data.length, long.length * width, type);
    const arrays = [];
    for (let i = 0; i < long.length; i++) arrays.push(Array.from(data.subarray(i * width + (indexed ? 1 : 0), (i + 1) * width)));
    const plain = { ...typed, series: typed.series.map((s, i) => (i ? s : { ...s, data: arrays, encode: undefined })) };
    const [a, b] = [typed, plain].map((o) => drawn(o, [0, 7, 300]));
    // Class and clip names carry numbers that count drawings.
    const same = (svg) => svg.replace(/zr\d+-(cls-\d+|c\d+)/g, 'zr-id');
    assert.equal(same(a.svg), same(b.svg), type);
    assert.deepEqual(a.values, b.values, type);
  }
});

// A compile keeps what it derives from an array of rows for the next compile of that array; the
// next compile, at another size, must draw what a compile over a fresh copy of the rows draws,
// also after ECharts has drawn the first (it must not have changed what is kept).
test('a recompile over the same rows draws like a compile over fresh rows', () => {
  const long = [];
  for (let i = 0; i < 2500; i++) {
    const p = 100 + (i % 37) - (i % 11);
    long.push({ time: T0 + i * 60000, open: p, high: p + 3, low: p - 2, close: p + (i % 7) - 3, coin: i % 2 ? 'A' : 'B' });
  }
  const at = (type, enc, values, width) => Quarnel.assembleECharts({ data: { values }, semantic_types: semantic,
    chart_spec: { chartType: type, encodings: enc, canvasSize: { width, height: 320 } }, options: { addTooltips: true } });
  const same = (svg) => svg.replace(/zr\d+-(cls-\d+|c\d+)/g, 'zr-id');
  const charts = [['Candlestick Chart', { x: 'time', open: 'open', high: 'high', low: 'low', close: 'close' }],
    ['Line Chart', { x: 'time', y: 'close' }], ['Line Chart', { x: 'time', y: 'close', color: 'coin' }],
    ['Scatter Plot', { x: 'open', y: 'close' }], ['Candlestick Chart', { x: 'time', open: 'open', high: 'high', low: 'low', close: 'close', column: 'coin' }]];
  for (const values of [long, rows]) {
    for (const [type, enc] of charts) {
      drawn(at(type, enc, values, 640));
      const again = at(type, enc, values, 500), fresh = at(type, enc, values.map((r) => ({ ...r })), 500);
      assert.equal(same(drawn(again, [0, 5]).svg), same(drawn(fresh, [0, 5]).svg), `${type} ${JSON.stringify(enc)}`);
      assert.deepEqual(drawn(again, [0, 5]).values, drawn(fresh, [0, 5]).values, type);
    }
  }
  // What is kept follows the chart's description: another field or semantic type is derived anew.
  const byClose = at('Line Chart', { x: 'time', y: 'close' }, rows, 640), byOpen = at('Line Chart', { x: 'time', y: 'open' }, rows, 640);
  assert.deepEqual(byOpen.series[0].data[0], [T0, 100]);
  assert.deepEqual(byClose.series[0].data[0], [T0, 101]);
  const asText = Quarnel.assembleECharts({ data: { values: rows }, semantic_types: { ...semantic, time: 'Category' },
    chart_spec: { chartType: 'Candlestick Chart', encodings: charts[0][1], canvasSize: { width: 640, height: 320 } } });
  assert.equal(first(asText.xAxis).data[0], String(T0));
  assert.equal(first(at(...charts[0], rows, 640).xAxis).data[0], Quarnel.timeText(T0));
});

// A candle's tooltip names open, high, low and close; ECharts' category index in front of a
// candle's values is not shown. Short series travel as arrays, long ones as typed arrays.
test('candle tooltips show the time and the four prices by name', () => {
  const names = { open: '开', high: '高', low: '低', close: '收' };
  const long = [];
  for (let i = 0; i < 2500; i++) long.push({ ...rows[i % rows.length], time: T0 + i * 60000 });
  for (const values of [rows, long]) {
    const o = compile('Candlestick Chart', { x: 'time', open: 'open', high: 'high', low: 'low', close: 'close' }, { rows: values, names });
    const chart = echarts.init(null, null, { renderer: 'svg', ssr: true, width: 640, height: 320 });
    const plain = { ...o };
    for (const k of Object.keys(plain)) if (k.startsWith('_')) delete plain[k];
    chart.setOption(plain, true);
    const params = { ...chart.getModel().getSeriesByIndex(0).getDataParams(1), axisValueLabel: first(o.xAxis).data[1], color: '#0f9960' };
    chart.dispose();
    const text = o.tooltip.formatter([params]).replace(/<span[^>]*><\/span>/g, '●');
    assert.equal(text, `${Quarnel.timeText(T0 + (values === rows ? 3600000 : 60000))}<br/>●开: 101<br/>高: 105<br/>低: 97<br/>收: 102`);
  }
});

// The labeler of many time labels gives exactly the labels of the plain way: in zones with
// whole, half and quarter hour offsets, with and without summer time, over midnights, month,
// year and leap-day turns, the changes of offset, instants before 1970 and the ends of a Date's
// range, in order, backwards and shuffled.
test('time labels from the labeler equal the plain local time texts', () => {
  const zones = ['UTC', 'Etc/GMT-8', 'Etc/GMT+12', 'Pacific/Kiritimati', 'Asia/Kolkata', 'Asia/Kathmandu',
    'America/St_Johns', 'Europe/London', 'America/New_York', 'Australia/Lord_Howe', 'Pacific/Chatham'];
  const anchors = [Date.UTC(2024, 11, 31), Date.UTC(2024, 1, 28), Date.UTC(2025, 2, 29), Date.UTC(2025, 3, 5),
    Date.UTC(2025, 9, 4), Date.UTC(2025, 10, 1), Date.UTC(2025, 9, 25), Date.UTC(1969, 11, 31), Date.UTC(1900, 0, 1),
    Date.UTC(2199, 11, 31)];
  const instants = [];
  for (const a of anchors) for (let m = 0; m < 2 * 24 * 60; m++) instants.push(a + m * 60000);
  for (let i = 0; i < 3000; i++) instants.push(Date.UTC(2020, 0, 1) + i * 37 * 1000 + (i % 3));  // off the minute
  instants.push(1e11 + 0.5, -1e11 - 0.25, 8.64e15, -8.64e15, 8.64e15 - 1, 8.64e15 + 1, 1.7e12 + 0.999);
  let seed = 7;
  const shuffled = instants.slice().sort(() => ((seed = (seed * 48271) % 2147483647) & 1 ? 1 : -1));
  const saved = process.env.TZ;
  try {
    for (const zone of zones) {
      process.env.TZ = zone;
      for (const order of [instants, instants.slice().reverse(), shuffled]) {
        const label = Quarnel.timeLabeler(), wrong = order.filter((ms) => label(ms) !== Quarnel.timeText(ms));
        assert.deepEqual(wrong.slice(0, 3).map((ms) => [ms, Quarnel.timeText(ms), Quarnel.timeLabeler()(ms)]), [], zone);
      }
    }
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('an intrinsic domain sets the value axis, both for one field and for the four prices', () => {
  const dom = { semanticType: 'Price', intrinsicDomain: [90, 120] };
  let o = compile('Line Chart', { x: 'time', y: 'close' }, { semantic: { ...semantic, close: dom } });
  assert.equal(first(o.yAxis).min, 90);
  assert.equal(first(o.yAxis).max, 120);
  o = compile('Candlestick Chart', { x: 'time', open: 'open', high: 'high', low: 'low', close: 'close' },
    { semantic: { ...semantic, low: { semanticType: 'Price', intrinsicDomain: [80, 100] }, high: dom } });
  assert.equal(first(o.yAxis).min, 80);
  assert.equal(first(o.yAxis).max, 120);
});

test('column and row facets make a grid per cell and ask for the height they need', () => {
  const o = compile('Bar Chart', { x: 'day', y: 'volume', column: 'coin', row: 'day' });
  assert.equal(o.grid.length, 2 * 4);
  assert.equal(o.series.length, 8);
  assert.equal(o.title.length, 8);
  assert.ok(o._height > 320);
  assert.equal(o._width, 640);
  assert.deepEqual(o.series.map((s) => s.xAxisIndex), [0, 1, 2, 3, 4, 5, 6, 7]);
  assertAxisNamesOnCanvas(o, draw(o));
});

test('what cannot be compiled throws', () => {
  assert.throws(() => compile('Bars', { x: 'day' }), /unknown chart type/);
  assert.throws(() => compile('Line Chart', { x: 'day' }), /needs the "y" channel/);
  assert.throws(() => compile('Line Chart', { x: 'day', y: 'missing' }), /field "missing" is not in the data/);
  assert.throws(() => compile('Bar Chart', { x: { field: 'day', sortBy: 'volume' }, y: 'volume' }), /sortBy/);
  assert.throws(() => compile('Bar Chart', { x: 'day', y: { field: 'volume', aggregate: 'p99' } }), /aggregate/);
  assert.throws(() => compile('Pie Chart', { size: 'volume', color: 'coin' }, { rows: [] }), /no rows/);
});

test('tooltip texts are escaped', () => {
  const evil = [{ name: '<img src=x onerror=alert(1)>', v: 1 }, { name: 'b&"', v: 2 }];
  const o = compile('Bar Chart', { x: 'name', y: 'v' }, { rows: evil, semantic: { name: 'Category', v: 'Quantity' } });
  const html = o.tooltip.formatter([{ axisValueLabel: evil[0].name, seriesName: '<s>', value: 1, color: '#000' }]);
  assert.ok(!html.includes('<img'));
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(html.includes('&lt;s&gt;'));
  const item = compile('Pie Chart', { size: 'v', color: 'name' }, { rows: evil, semantic: { name: 'Category', v: 'Quantity' } });
  const tip = item.tooltip.formatter({ name: 'b&"', seriesName: 'v', value: 2, color: 'red;x:url(javascript:1)' });
  assert.ok(tip.includes('b&amp;&quot;'));
  assert.ok(!tip.includes('javascript'));
});
