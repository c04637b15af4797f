/* Quarnel: the report pages' chart grammar. It compiles one chart's description (chart type,
 * channel encodings, semantic types of the fields) over the rows of a dataset into an option
 * object for ECharts. It assigns the global `Quarnel` and nothing else. */
(function (root) {
  'use strict';

  var TYPES = ['Line Chart', 'Area Chart', 'Bar Chart', 'Grouped Bar Chart', 'Stacked Bar Chart', 'Heatmap',
    'Scatter Plot', 'Regression', 'Boxplot', 'Histogram', 'Waterfall Chart', 'Candlestick Chart', 'Pie Chart'];
  var MEASURES = { Price: 1, Quantity: 1, Amount: 1, Profit: 1, Number: 1, Count: 1, Score: 1, Percentage: 1,
    PercentageChange: 1, Correlation: 1 };
  var TIMES = { DateTime: 1, Time: 1 };
  var PALETTE = ['#3b6fd8', '#e08a1e', '#0f9960', '#d5453b', '#8a5cd1', '#1fa3b3', '#c2577e', '#7d8a2e', '#5a6472',
    '#b0712c'];
  var POS = '#0f9960', NEG = '#d5453b';
  // Series longer than this are drawn in ECharts' large mode or sampled.
  var LARGE = 2000;

  // ---- texts ---------------------------------------------------------------------------------

  // Tooltips are HTML: every text that goes into one is escaped first.
  function esc(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }
  function pad2(n) { return (n < 10 ? '0' : '') + n; }
  // A local time as 2025-01-31 09:05.
  function timeText(ms) {
    var d = new Date(ms);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' +
      pad2(d.getMinutes());
  }

  // ---- many time labels ------------------------------------------------------------------------
  // A category axis of 10,000 candles labels every candle. `timeText` builds a Date and reads
  // five local fields per label, about 10 ms a chart each time the page compiles it; a labeler
  // asks a Date only for the local offset, twice per hour of instants, and builds the text from
  // the day's text (made once a day) and a table of the minutes of a day. It gives exactly the
  // labels `timeText` gives (a test compares the two over many zones, turns and offsets).
  var HOUR = 3600000, DAY = 86400000, MINUTES = null;
  // The local time's distance from UTC at the instant, in milliseconds, read from the local
  // fields themselves (an old zone's offset can have seconds, which getTimezoneOffset drops).
  function localOffset(ms) {
    var d = new Date(ms), u = new Date(0);
    u.setUTCFullYear(d.getFullYear(), d.getMonth(), d.getDate());
    u.setUTCHours(d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds());
    return u.getTime() - ms;
  }
  function timeLabeler() {
    var from = NaN, to = NaN, offset = 0, day = NaN, dayText = '';
    if (!MINUTES) {
      MINUTES = [];
      for (var h = 0; h < 24; h++) for (var m = 0; m < 60; m++) MINUTES.push(pad2(h) + ':' + pad2(m));
    }
    return function (ms) {
      if (!(ms >= from && ms <= to)) {
        // Whole milliseconds well inside a Date's range only; the rest the plain way.
        if (ms !== Math.floor(ms) || !(Math.abs(ms) < 8.64e15 - 2 * DAY)) return timeText(ms);
        // An offset that holds at both ends of an hour holds within it: no zone changes its
        // offset twice within an hour. An hour with a change is labelled the plain way.
        var a = localOffset(ms);
        if (a !== localOffset(ms + HOUR)) return timeText(ms);
        from = ms;
        to = ms + HOUR;
        offset = a;
      }
      var local = ms + offset, d = Math.floor(local / DAY);
      if (d !== day) {
        var u = new Date(d * DAY);
        day = d;
        dayText = u.getUTCFullYear() + '-' + pad2(u.getUTCMonth() + 1) + '-' + pad2(u.getUTCDate()) + ' ';
      }
      return dayText + MINUTES[Math.floor((local - d * DAY) / 60000)];
    };
  }
  function numText(v) {
    if (typeof v !== 'number' || !isFinite(v)) return v === null || v === undefined ? '' : String(v);
    if (Number.isInteger(v)) return String(v);
    var a = Math.abs(v), places = a >= 1000 ? 2 : a >= 1 ? 4 : 6;
    return String(Number(v.toFixed(places)));
  }
  function label(ctx, field) {
    var n = ctx.names && Object.prototype.hasOwnProperty.call(ctx.names, field) ? ctx.names[field] : field;
    return String(n);
  }

  // ---- the chart's description -----------------------------------------------------------------

  function fieldOf(enc) {
    if (typeof enc === 'string') return enc;
    if (enc && typeof enc === 'object' && typeof enc.field === 'string') return enc.field;
    return undefined;
  }
  function semantic(types, field) {
    var e = types ? types[field] : undefined;
    if (typeof e === 'string') return { type: e, domain: null };
    if (e && typeof e === 'object') {
      var d = e.intrinsicDomain;
      return { type: e.semanticType, domain: Array.isArray(d) && d.length === 2 && isNum(d[0]) && isNum(d[1]) ? d : null };
    }
    return { type: undefined, domain: null };
  }
  function isNum(v) { return typeof v === 'number' && isFinite(v); }

  // What a compile derives from a dataset's rows alone (the rows of a chart with their numbers,
  // a long series' points, its time labels) is kept with that array of rows for the next
  // compile: the page recompiles every chart on every redraw, over rows that never change. The
  // rows given to `assembleECharts` are therefore read as fixed; what is kept goes into options
  // only where ECharts copies it (it deep-copies an option except typed arrays, which it only
  // reads).
  var kept = typeof WeakMap === 'function' ? new WeakMap() : null;
  function derived(rows, name, make) {
    if (!kept) return make();
    var m = kept.get(rows);
    if (!m) kept.set(rows, m = Object.create(null));
    return name in m ? m[name] : (m[name] = make());
  }

  function Context(input) {
    if (!input || typeof input !== 'object') throw new Error('Quarnel: input must be an object');
    var chart = input.chart_spec;
    if (!chart || typeof chart !== 'object') throw new Error('Quarnel: chart_spec is missing');
    var rows = input.data && input.data.values;
    if (!Array.isArray(rows)) throw new Error('Quarnel: data.values must be an array of rows');
    this.type = chart.chartType;
    if (TYPES.indexOf(this.type) < 0) throw new Error('Quarnel: unknown chart type "' + this.type + '"');
    this.rows = derived(rows, 'rows', function () { return rows.filter(function (r) { return r && typeof r === 'object'; }); });
    this.enc = chart.encodings || {};
    this.types = input.semantic_types || {};
    this.names = input.field_display_names || {};
    var size = chart.canvasSize || {};
    this.width = isNum(size.width) && size.width > 0 ? size.width : 640;
    this.height = isNum(size.height) && size.height > 0 ? size.height : 400;
    this.tooltips = !!(input.options && input.options.addTooltips);
    this.props = chart.chartProperties && typeof chart.chartProperties === 'object' ? chart.chartProperties : {};
  }
  Context.prototype.field = function (channel) { return fieldOf(this.enc[channel]); };
  Context.prototype.encoding = function (channel) {
    var e = this.enc[channel];
    return e && typeof e === 'object' && !Array.isArray(e) ? e : {};
  };
  // A channel the chart type cannot do without: its field must be named and present in the rows.
  Context.prototype.need = function (channel) {
    var f = this.field(channel);
    if (f === undefined || f === '') throw new Error('Quarnel: ' + this.type + ' needs the "' + channel + '" channel');
    this.present(f);
    return f;
  };
  Context.prototype.optional = function (channel) {
    var f = this.field(channel);
    if (f === undefined || f === '') return undefined;
    this.present(f);
    return f;
  };
  Context.prototype.present = function (f) {
    for (var i = 0; i < this.rows.length; i++)
      if (Object.prototype.hasOwnProperty.call(this.rows[i], f)) return;
    throw new Error('Quarnel: field "' + f + '" is not in the data');
  };
  Context.prototype.sem = function (f) { return semantic(this.types, f); };
  Context.prototype.isMeasure = function (f) {
    var t = this.sem(f).type;
    if (t !== undefined) return !!MEASURES[t];
    return this.rows.length > 0 && this.rows.every(function (r) { return r[f] === undefined || r[f] === null || isNum(r[f]); });
  };
  Context.prototype.isTime = function (f) {
    var t = this.sem(f).type;
    if (!TIMES[t] && !(t === undefined && /time|timestamp|ts$/i.test(f))) return false;
    return this.rows.some(function (r) { return isNum(r[f]) && Math.abs(r[f]) > 1e11; });
  };

  // ---- data steps ------------------------------------------------------------------------------

  function key(v) { return v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v); }
  // Distinct values in the order of the rows.
  function distinct(rows, f) {
    var seen = {}, out = [];
    rows.forEach(function (r) {
      var k = key(r[f]);
      if (!Object.prototype.hasOwnProperty.call(seen, k)) { seen[k] = out.length; out.push(r[f]); }
    });
    return out;
  }
  var AGG = {
    sum: function (v) { return v.reduce(function (a, b) { return a + b; }, 0); },
    mean: function (v) { return v.length ? AGG.sum(v) / v.length : null; },
    count: function (v, n) { return n; },
    min: function (v) { return v.length ? Math.min.apply(null, v) : null; },
    max: function (v) { return v.length ? Math.max.apply(null, v) : null; },
    median: function (v) { return v.length ? quantile(v.slice().sort(function (a, b) { return a - b; }), 0.5) : null; }
  };
  AGG.average = AGG.mean;
  AGG.avg = AGG.mean;
  function aggregator(name) {
    if (name === undefined || name === null || name === '') return AGG.sum;
    var fn = AGG[String(name).toLowerCase()];
    if (!fn) throw new Error('Quarnel: unknown aggregate "' + name + '"');
    return fn;
  }
  // The rows grouped by the key of `by`, in row order; each group's numbers of `f` aggregated.
  function reduceBy(rows, by, f, agg) {
    var groups = {}, order = [];
    rows.forEach(function (r) {
      var k = by(r);
      if (!Object.prototype.hasOwnProperty.call(groups, k)) { groups[k] = { values: [], n: 0 }; order.push(k); }
      groups[k].n++;
      if (f !== undefined && isNum(r[f])) groups[k].values.push(r[f]);
    });
    var out = {};
    order.forEach(function (k) { out[k] = agg(groups[k].values, groups[k].n); });
    return out;
  }
  function quantile(sorted, p) {
    if (!sorted.length) return null;
    var i = (sorted.length - 1) * p, lo = Math.floor(i), hi = Math.ceil(i);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (i - lo);
  }
  // Categories of `channel`, in row order unless its encoding sorts them by another channel.
  function orderedCategories(ctx, channel, f, byValue) {
    var cats = distinct(ctx.rows, f);
    var s = ctx.encoding(channel);
    if (s.sortBy !== undefined && s.sortBy !== null) {
      if (!Object.prototype.hasOwnProperty.call(ctx.enc, s.sortBy))
        throw new Error('Quarnel: sortBy names no channel of this chart: "' + s.sortBy + '"');
      var desc = String(s.sortOrder || 'ascending').toLowerCase().indexOf('desc') === 0;
      var weight = byValue(s.sortBy);
      cats = cats.map(function (c, i) { return { c: c, i: i, w: weight(c) }; });
      cats.sort(function (a, b) {
        var x = a.w, y = b.w;
        if (x === y) return a.i - b.i;
        if (typeof x === 'number' && typeof y === 'number') return desc ? y - x : x - y;
        return (String(x) < String(y) ? -1 : 1) * (desc ? -1 : 1);
      });
      cats = cats.map(function (e) { return e.c; });
    }
    return cats;
  }
  // How a channel's value orders a category: the aggregated number of a measure channel, else
  // the first value seen.
  function weigher(ctx, catField) {
    return function (channel) {
      var f = ctx.field(channel);
      if (f === undefined) return function () { return 0; };
      if (f === catField) return function (c) { return c; };
      if (ctx.isMeasure(f)) {
        var sums = reduceBy(ctx.rows, function (r) { return key(r[catField]); }, f, aggregator(ctx.encoding(channel).aggregate));
        return function (c) { return sums[key(c)]; };
      }
      var first = {};
      ctx.rows.forEach(function (r) { var k = key(r[catField]); if (!(k in first)) first[k] = r[f]; });
      return function (c) { return first[key(c)]; };
    };
  }
  // Labels of a field's categories; whether the field holds times is asked once, not per label.
  function catLabels(ctx, f, cats) {
    if (!ctx.isTime(f)) return cats.map(key);
    var label = timeLabeler();
    return cats.map(function (v) { return isNum(v) ? label(v) : key(v); });
  }
  // The points of a series: per row, the values of `fields`. A long series goes to ECharts as
  // one Float64Array of those values, point after point: ECharts keeps typed data as it is,
  // where it deep-copies an array of point arrays, reads it point by point and gives every
  // point a name and an id (on a chart of 10,000 candles that is a third of its drawing time).
  // A candle of a category axis carries its index in front: ECharts puts it there itself in
  // arrays, but not in typed data.
  function points(rows, fields, indexed) {
    if (rows.length <= LARGE) return rows.map(function (r) { return fields.map(function (f) { return r[f]; }); });
    var width = fields.length + (indexed ? 1 : 0), out = new Float64Array(rows.length * width), k = 0;
    for (var i = 0; i < rows.length; i++) {
      if (indexed) out[k++] = i;
      for (var j = 0; j < fields.length; j++) out[k++] = rows[i][fields[j]];
    }
    return out;
  }

  // The rows with numbers in both fields, and their points.
  function pairRows(rows, xf, yf) {
    return derived(rows, JSON.stringify(['pair rows', xf, yf]), function () {
      return rows.filter(function (r) { return isNum(r[xf]) && isNum(r[yf]); });
    });
  }
  function pairs(rows, xf, yf) {
    return derived(rows, JSON.stringify(['pairs', xf, yf]), function () { return points(pairRows(rows, xf, yf), [xf, yf]); });
  }

  // ---- axes and tooltips -----------------------------------------------------------------------

  function valueAxis(ctx, fields, nameField) {
    var axis = { type: 'value', name: nameField === undefined ? '' : nameField, nameLocation: 'end',
      axisLabel: { formatter: function (v) { return numText(v); } }, splitLine: { lineStyle: { color: '#e3e7ec' } } };
    var lo = Infinity, hi = -Infinity, any = false;
    fields.forEach(function (f) {
      var d = ctx.sem(f).domain;
      if (d) { any = true; lo = Math.min(lo, d[0]); hi = Math.max(hi, d[1]); }
    });
    if (any) {
      axis.min = lo;
      axis.max = hi;
      axis.scale = true;
    } else {
      axis.scale = false;  // a measure is drawn from zero unless a domain says otherwise
    }
    return axis;
  }
  function categoryAxis(ctx, f, cats, labels) {
    var axis = { type: 'category', name: f, data: labels || catLabels(ctx, f, cats),
      axisLabel: { hideOverlap: true } };
    // Many categories: about a dozen labels at a fixed step instead of measuring every label.
    if (cats.length > 60) {
      var step = Math.ceil(cats.length / 12) - 1;
      axis.axisLabel = { interval: step };
      axis.axisTick = { interval: step };
    }
    return axis;
  }
  function timeAxis(f) { return { type: 'time', name: f, axisLabel: { hideOverlap: true } }; }

  function marker(color) {
    return '<span style="display:inline-block;margin-right:5px;width:9px;height:9px;border-radius:50%;background:' +
      (/^#[0-9a-fA-F]{3,8}$/.test(color) ? color : '#5a6472') + '"></span>';
  }
  function tooltipValue(v) {
    if (Array.isArray(v)) return v.map(function (x) { return esc(numText(x)); }).join(' / ');
    return esc(numText(v));
  }
  function itemTooltip(params) {
    var p = Array.isArray(params) ? params : [params];
    return p.map(function (x) {
      var head = x.name !== undefined && x.name !== '' ? esc(x.name) + '<br/>' : '';
      var val = x.data && x.data.tip !== undefined ? x.data.tip : x.value;
      return head + marker(typeof x.color === 'string' ? x.color : '') + esc(x.seriesName === undefined ? '' : x.seriesName) +
        ': ' + (typeof val === 'string' ? esc(val) : tooltipValue(val));
    }).join('<br/>');
  }
  function axisTooltip(params) {
    var p = Array.isArray(params) ? params : [params];
    if (!p.length) return '';
    var head = p[0].axisValueLabel !== undefined ? p[0].axisValueLabel : p[0].name;
    return esc(head === undefined ? '' : head) + '<br/>' + p.map(function (x) {
      var v = x.value;
      if (Array.isArray(v) && x.axisType === 'xAxis.time') v = v[1];
      return marker(typeof x.color === 'string' ? x.color : '') + esc(x.seriesName === undefined ? '' : x.seriesName) + ': ' +
        tooltipValue(v);
    }).join('<br/>');
  }
  // A candle's tooltip: its time, then open, high, low and close, each with its field's name.
  // ECharts gives a candle's value as its category index followed by open, close, low and high.
  function candleTooltip(names) {
    return function (params) {
      var p = Array.isArray(params) ? params : [params];
      if (!p.length) return '';
      var head = p[0].axisValueLabel !== undefined ? p[0].axisValueLabel : p[0].name;
      return esc(head === undefined ? '' : head) + p.map(function (x) {
        var v = x.value, colour = marker(typeof x.color === 'string' ? x.color : '');
        var n = v !== null && typeof v === 'object' && typeof v.length === 'number' ? v.length : 0;
        if (n < 4) return '<br/>' + colour + esc(x.seriesName === undefined ? '' : x.seriesName) + ': ' + tooltipValue(v);
        var ohlc = [v[n - 4], v[n - 1], v[n - 2], v[n - 3]];
        return ohlc.map(function (price, i) { return '<br/>' + (i ? '' : colour) + esc(names[i]) + ': ' + esc(numText(price)); })
          .join('');
      }).join('');
    };
  }
  function tooltip(ctx, trigger, formatter) {
    if (!ctx.tooltips) return undefined;
    return { trigger: trigger, confine: true, formatter: formatter || (trigger === 'axis' ? axisTooltip : itemTooltip),
      axisPointer: { type: trigger === 'axis' ? 'line' : 'none' } };
  }

  // ---- facets ----------------------------------------------------------------------------------

  // Cells of the "column" and "row" channels: one per pair of values, in row order.
  function facets(ctx) {
    var cf = ctx.optional('column'), rf = ctx.optional('row');
    var cols = cf === undefined ? [undefined] : distinct(ctx.rows, cf);
    var rws = rf === undefined ? [undefined] : distinct(ctx.rows, rf);
    var cells = [];
    rws.forEach(function (rv, ri) {
      cols.forEach(function (cv, ci) {
        // One cell holds all rows: the very array, so that what is derived from it is kept.
        var rows = cf === undefined && rf === undefined ? ctx.rows : ctx.rows.filter(function (r) {
          return (cf === undefined || key(r[cf]) === key(cv)) && (rf === undefined || key(r[rf]) === key(rv));
        });
        var title = [];
        if (rf !== undefined) title.push(label(ctx, rf) + ' = ' + key(rv));
        if (cf !== undefined) title.push(label(ctx, cf) + ' = ' + key(cv));
        cells.push({ rows: rows, col: ci, row: ri, title: title.join(' · ') });
      });
    });
    return { cells: cells, cols: cols.length, rows: rws.length, faceted: cf !== undefined || rf !== undefined };
  }

  // `yNamed`: a value axis name sits above its axis, so the grid starts lower to keep it on the
  // canvas.
  function Layout(ctx, f, legend, yNamed) {
    this.cols = f.cols;
    this.rows = f.rows;
    this.top = (legend ? 30 : 8) + (yNamed ? 22 : 0) + (f.faceted ? 22 : 0);
    this.cellW = ctx.width / f.cols;
    this.cellH = f.rows === 1 ? ctx.height : Math.max(220, Math.round(ctx.height * 0.7));
    this.height = f.rows === 1 ? ctx.height : this.cellH * f.rows;
  }
  Layout.prototype.grid = function (cell) {
    var x = cell.col * this.cellW, y = cell.row * this.cellH;
    return { left: Math.round(x + 12), top: Math.round(y + this.top), width: Math.max(40, Math.round(this.cellW - 36)),
      height: Math.max(40, Math.round(this.cellH - this.top - 34)), containLabel: true };
  };
  Layout.prototype.title = function (cell) {
    return { text: cell.title, left: Math.round(cell.col * this.cellW + this.cellW / 2), top: Math.round(cell.row * this.cellH + (this.top - 22)),
      textAlign: 'center', textStyle: { fontSize: 12, fontWeight: 'normal', color: '#5a6472' } };
  };

  // Runs `build(cell, index)` per cell, each returning {x, y, series}; axes get their grid.
  function gridded(ctx, build, opts) {
    var f = facets(ctx);
    var parts = f.cells.map(function (cell, i) { return build(cell.rows, i); });
    var names = [];
    parts.forEach(function (p) { p.series.forEach(function (s) { if (names.indexOf(s.name) < 0 && !s.noLegend) names.push(s.name); }); });
    var legend = names.length > 1;
    var lay = new Layout(ctx, f, legend, parts.some(function (p) { return !!p.y.name; }));
    var option = { color: PALETTE, animation: false, grid: [], xAxis: [], yAxis: [], series: [] };
    f.cells.forEach(function (cell, i) {
      var p = parts[i];
      option.grid.push(lay.grid(cell));
      // At the axis' end the name would run off the canvas' right edge: it goes under the labels,
      // in the room the grid leaves below.
      if (p.x.name) {
        p.x.nameLocation = 'middle';
        p.x.nameGap = 24;
      }
      // Centred over its axis a long name would run off the left edge: it starts at the axis.
      if (p.y.name) p.y.nameTextStyle = { align: 'left' };
      p.x.gridIndex = i;
      p.y.gridIndex = i;
      option.xAxis.push(p.x);
      option.yAxis.push(p.y);
      p.series.forEach(function (s) {
        s.xAxisIndex = i;
        s.yAxisIndex = i;
        delete s.noLegend;
        option.series.push(s);
      });
    });
    if (f.faceted) option.title = f.cells.map(function (c) { return lay.title(c); });
    if (legend) option.legend = { type: 'scroll', top: 0, data: names };
    var tip = tooltip(ctx, (opts && opts.trigger) || 'axis', opts && opts.formatter);
    if (tip) option.tooltip = tip;
    option._width = ctx.width;
    option._height = lay.height;
    return option;
  }

  // Series keys of a splitting channel (colour or group): its distinct values, or one series.
  function splits(ctx, rows, f, fallback) {
    if (f === undefined) return [{ name: fallback, rows: rows }];
    return distinct(rows, f).map(function (v) {
      return { name: key(v), rows: rows.filter(function (r) { return key(r[f]) === key(v); }) };
    });
  }

  // ---- chart types -----------------------------------------------------------------------------

  function lineLike(ctx, area) {
    var xf = ctx.need('x'), yf = ctx.need('y'), cf = ctx.optional('color');
    var agg = aggregator(ctx.encoding('y').aggregate);
    var continuousX = ctx.isTime(xf) || (ctx.isMeasure(xf) && ctx.sem(xf).type !== undefined);
    return gridded(ctx, function (rows) {
      var series = [], x;
      if (continuousX) {
        x = ctx.isTime(xf) ? timeAxis(xf) : valueAxis(ctx, [xf], xf);
        if (x.type === 'value') x.scale = true;
        splits(ctx, rows, cf, yf).forEach(function (s) {
          series.push({ name: s.name, type: 'line', showSymbol: false, data: pairs(s.rows, xf, yf) });
        });
      } else {
        var cats = orderedCategories(ctx, 'x', xf, weigher(ctx, xf));
        x = categoryAxis(ctx, xf, cats);
        x.boundaryGap = false;
        splits(ctx, rows, cf, yf).forEach(function (s) {
          var sums = reduceBy(s.rows, function (r) { return key(r[xf]); }, yf, agg);
          series.push({ name: s.name, type: 'line', showSymbol: cats.length <= 40,
            data: cats.map(function (c) { var v = sums[key(c)]; return v === undefined ? null : v; }) });
        });
      }
      if (area) series.forEach(function (s) { s.areaStyle = { opacity: 0.25 }; });
      // Long series are thinned for drawing (largest-triangle sampling keeps their shape).
      series.forEach(function (s) { if (s.data.length > LARGE) s.sampling = 'lttb'; });
      return { x: x, y: valueAxis(ctx, [yf], yf), series: series };
    });
  }

  function bars(ctx, mode) {
    var xf = ctx.need('x'), yf = ctx.need('y');
    var sf = mode === 'grouped' ? (ctx.optional('group') || ctx.optional('color')) : ctx.optional('color');
    // A measure on x and a category on y lies the bars down.
    var horizontal = ctx.isMeasure(xf) && !ctx.isMeasure(yf);
    var cf = horizontal ? yf : xf, vf = horizontal ? xf : yf, vch = horizontal ? 'x' : 'y', cch = horizontal ? 'y' : 'x';
    var agg = aggregator(ctx.encoding(vch).aggregate);
    var cats = orderedCategories(ctx, cch, cf, weigher(ctx, cf));
    return gridded(ctx, function (rows) {
      var series = splits(ctx, rows, sf, vf).map(function (s) {
        var sums = reduceBy(s.rows, function (r) { return key(r[cf]); }, vf, agg);
        var out = { name: s.name, type: 'bar', data: cats.map(function (c) { var v = sums[key(c)]; return v === undefined ? null : v; }) };
        if (mode === 'stacked') out.stack = 'total';
        return out;
      });
      var c = categoryAxis(ctx, cf, cats), v = valueAxis(ctx, [vf], vf);
      return horizontal ? { x: v, y: c, series: series } : { x: c, y: v, series: series };
    });
  }

  function heatmap(ctx) {
    var xf = ctx.need('x'), yf = ctx.need('y'), cf = ctx.need('color');
    var xs = orderedCategories(ctx, 'x', xf, weigher(ctx, xf)), ys = orderedCategories(ctx, 'y', yf, weigher(ctx, yf));
    var agg = aggregator(ctx.encoding('color').aggregate), lo = Infinity, hi = -Infinity;
    var option = gridded(ctx, function (rows) {
      var sums = reduceBy(rows, function (r) { return key(r[xf]) + '\u0000' + key(r[yf]); }, cf, agg), data = [];
      xs.forEach(function (xv, i) {
        ys.forEach(function (yv, j) {
          var v = sums[key(xv) + '\u0000' + key(yv)];
          if (v === undefined || v === null) return;
          lo = Math.min(lo, v);
          hi = Math.max(hi, v);
          data.push({ value: [i, j, v], tip: numText(v) });
        });
      });
      var x = categoryAxis(ctx, xf, xs), y = categoryAxis(ctx, yf, ys);
      x.splitArea = { show: true };
      y.splitArea = { show: true };
      return { x: x, y: y, series: [{ name: cf, type: 'heatmap', data: data, noLegend: true }] };
    }, { trigger: 'item' });
    if (lo === Infinity) { lo = 0; hi = 0; }
    var symmetric = ctx.sem(cf).type === 'Profit' || ctx.sem(cf).type === 'PercentageChange';
    var m = Math.max(Math.abs(lo), Math.abs(hi));
    option.visualMap = { type: 'continuous', min: symmetric ? -m : lo, max: symmetric ? m : hi, calculable: true,
      orient: 'horizontal', left: 'center', bottom: 0, itemHeight: Math.min(240, ctx.width * 0.5), __field: cf,
      inRange: { color: symmetric ? [NEG, '#f4f5f7', POS] : ['#eef3fb', '#3b6fd8'] } };
    option.grid.forEach(function (g) { g.height = Math.max(40, g.height - 30); });
    return option;
  }

  function scatterLike(ctx, regression) {
    var xf = ctx.need('x'), yf = ctx.need('y'), sf = ctx.optional('size'), cf = ctx.optional('color');
    var continuousColour = cf !== undefined && ctx.isMeasure(cf);
    var smin = Infinity, smax = -Infinity;
    if (sf !== undefined) ctx.rows.forEach(function (r) { if (isNum(r[sf])) { smin = Math.min(smin, r[sf]); smax = Math.max(smax, r[sf]); } });
    function symbol(v) {
      if (sf === undefined || !isNum(v)) return 8;
      return smax > smin ? 6 + 24 * (v - smin) / (smax - smin) : 12;
    }
    var lo = Infinity, hi = -Infinity;
    var option = gridded(ctx, function (rows) {
      var series = splits(ctx, rows, continuousColour ? undefined : cf, yf).map(function (s) {
        var valid = pairRows(s.rows, xf, yf);
        return { name: s.name, type: 'scatter',
          data: sf === undefined && !continuousColour ? pairs(s.rows, xf, yf) : valid.map(function (r) {
            var point = [r[xf], r[yf]];
            if (sf !== undefined) point.push(isNum(r[sf]) ? r[sf] : null);
            if (continuousColour) {
              while (point.length < 3) point.push(null);
              point.push(isNum(r[cf]) ? r[cf] : null);
              if (isNum(r[cf])) { lo = Math.min(lo, r[cf]); hi = Math.max(hi, r[cf]); }
            }
            return point;
          }),
          symbolSize: function (value) { return symbol(value[2]); }, large: sf === undefined, largeThreshold: LARGE };
      });
      if (regression) {
        var pts = [];
        rows.forEach(function (r) { if (isNum(r[xf]) && isNum(r[yf])) pts.push([r[xf], r[yf]]); });
        var fit = linearFit(pts);
        if (fit) series.push({ name: '回归线', type: 'line', showSymbol: false, noLegend: true, data: fit,
          lineStyle: { color: '#16191d', width: 1.5, type: 'dashed' } });
      }
      var x = valueAxis(ctx, [xf], xf);
      if (!ctx.sem(xf).domain && !MEASURES[ctx.sem(xf).type]) x.scale = true;
      if (ctx.isTime(xf)) x = timeAxis(xf);
      return { x: x, y: valueAxis(ctx, [yf], yf), series: series };
    }, { trigger: 'item' });
    if (continuousColour && lo !== Infinity)
      option.visualMap = { type: 'continuous', min: lo, max: hi, dimension: 3, calculable: true, orient: 'horizontal',
        left: 'center', bottom: 0, __field: cf, inRange: { color: [NEG, '#f4f5f7', POS] } };
    return option;
  }
  function linearFit(points) {
    var n = points.length;
    if (n < 2) return null;
    var sx = 0, sy = 0, sxx = 0, sxy = 0, lo = Infinity, hi = -Infinity;
    points.forEach(function (p) { sx += p[0]; sy += p[1]; sxx += p[0] * p[0]; sxy += p[0] * p[1]; lo = Math.min(lo, p[0]); hi = Math.max(hi, p[0]); });
    var den = n * sxx - sx * sx;
    if (den === 0) return null;
    var slope = (n * sxy - sx * sy) / den, icpt = (sy - slope * sx) / n;
    return [[lo, icpt + slope * lo], [hi, icpt + slope * hi]];
  }

  function boxplot(ctx) {
    var xf = ctx.need('x'), yf = ctx.need('y'), cf = ctx.optional('color');
    var cats = orderedCategories(ctx, 'x', xf, weigher(ctx, xf));
    return gridded(ctx, function (rows) {
      var series = splits(ctx, rows, cf, yf).map(function (s) {
        return { name: s.name, type: 'boxplot', data: cats.map(function (c) {
          var v = s.rows.filter(function (r) { return key(r[xf]) === key(c) && isNum(r[yf]); }).map(function (r) { return r[yf]; })
            .sort(function (a, b) { return a - b; });
          if (!v.length) return [];
          return [v[0], quantile(v, 0.25), quantile(v, 0.5), quantile(v, 0.75), v[v.length - 1]];
        }) };
      });
      var y = valueAxis(ctx, [yf], yf);
      if (!ctx.sem(yf).domain) y.scale = true;
      return { x: categoryAxis(ctx, xf, cats), y: y, series: series };
    }, { trigger: 'item' });
  }

  function histogram(ctx) {
    var xf = ctx.need('x'), cf = ctx.optional('color');
    var all = ctx.rows.filter(function (r) { return isNum(r[xf]); }).map(function (r) { return r[xf]; });
    if (!all.length) throw new Error('Quarnel: field "' + xf + '" holds no numbers');
    var lo = Math.min.apply(null, all), hi = Math.max.apply(null, all);
    var bins = ctx.props.bins > 0 ? Math.min(200, Math.floor(ctx.props.bins)) : Math.max(5, Math.min(30, Math.ceil(Math.log2(all.length) + 1)));
    if (hi === lo) bins = 1;
    var step = hi > lo ? (hi - lo) / bins : 1;
    var edges = [];
    for (var i = 0; i < bins; i++) edges.push([lo + i * step, i === bins - 1 ? hi : lo + (i + 1) * step]);
    var labels = edges.map(function (e) { return numText(e[0]) + ' – ' + numText(e[1]); });
    function bin(v) { return hi > lo ? Math.min(bins - 1, Math.floor((v - lo) / step)) : 0; }
    return gridded(ctx, function (rows) {
      var series = splits(ctx, rows, cf, '数量').map(function (s) {
        var counts = edges.map(function () { return 0; });
        s.rows.forEach(function (r) { if (isNum(r[xf])) counts[bin(r[xf])]++; });
        return { name: s.name, type: 'bar', stack: cf === undefined ? undefined : 'total', barCategoryGap: '4%', data: counts };
      });
      var x = { type: 'category', name: xf, data: labels, axisLabel: { hideOverlap: true } };
      return { x: x, y: { type: 'value', name: '', minInterval: 1, scale: false }, series: series };
    });
  }

  function waterfall(ctx) {
    var xf = ctx.need('x'), yf = ctx.need('y');
    var cats = orderedCategories(ctx, 'x', xf, weigher(ctx, xf));
    var agg = aggregator(ctx.encoding('y').aggregate);
    return gridded(ctx, function (rows) {
      var sums = reduceBy(rows, function (r) { return key(r[xf]); }, yf, agg);
      var base = [], up = [], down = [], run = 0;
      cats.forEach(function (c) {
        var d = sums[key(c)];
        if (d === undefined || d === null) d = 0;
        var next = run + d;
        base.push(Math.min(run, next));
        up.push(d >= 0 ? d : null);
        down.push(d < 0 ? -d : null);
        run = next;
      });
      var series = [
        { name: 'base', type: 'bar', stack: 'waterfall', silent: true, noLegend: true, itemStyle: { color: 'transparent' },
          data: base, tooltip: { show: false } },
        { name: '增加', type: 'bar', stack: 'waterfall', itemStyle: { color: POS }, data: up },
        { name: '减少', type: 'bar', stack: 'waterfall', itemStyle: { color: NEG }, data: down }];
      return { x: categoryAxis(ctx, xf, cats), y: valueAxis(ctx, [yf], yf), series: series };
    });
  }

  function candlestick(ctx) {
    var xf = ctx.need('x'), of = ctx.need('open'), hf = ctx.need('high'), lf = ctx.need('low'), cf = ctx.need('close');
    return gridded(ctx, function (rows) {
      var candles = derived(rows, JSON.stringify(['candles', xf, of, hf, lf, cf, ctx.isTime(xf)]), function () {
        var ok = rows.filter(function (r) { return isNum(r[of]) && isNum(r[hf]) && isNum(r[lf]) && isNum(r[cf]); });
        var cats = ok.map(function (r) { return r[xf]; });
        return { cats: cats, labels: catLabels(ctx, xf, cats), data: points(ok, [of, cf, lf, hf], true) };
      });
      var x = categoryAxis(ctx, xf, candles.cats, candles.labels);
      var y = valueAxis(ctx, [of, hf, lf, cf], cf);
      return { x: x, y: y, series: [{ name: cf, type: 'candlestick', noLegend: true, large: true, largeThreshold: LARGE,
        itemStyle: { color: POS, color0: NEG, borderColor: POS, borderColor0: NEG }, data: candles.data,
        encode: candles.data instanceof Float64Array ? { x: 0, y: [1, 2, 3, 4] } : undefined }] };
    }, { formatter: candleTooltip([of, hf, lf, cf].map(function (f) { return label(ctx, f); })) });
  }

  function pie(ctx) {
    var sf = ctx.need('size'), cf = ctx.need('color');
    var agg = aggregator(ctx.encoding('size').aggregate);
    var f = facets(ctx), cats = distinct(ctx.rows, cf);
    var cellW = ctx.width / f.cols, cellH = f.rows === 1 ? ctx.height : Math.max(220, Math.round(ctx.height * 0.7));
    var option = { color: PALETTE, animation: false, series: [], legend: { type: 'scroll', top: 0, data: cats.map(key) } };
    var titles = [];
    f.cells.forEach(function (cell) {
      var sums = reduceBy(cell.rows, function (r) { return key(r[cf]); }, sf, agg);
      var cx = cell.col * cellW + cellW / 2, cy = cell.row * cellH + cellH / 2 + 14;
      option.series.push({ name: sf, type: 'pie', center: [Math.round(cx), Math.round(cy)],
        radius: [0, Math.max(20, Math.round(Math.min(cellW, cellH - 60) * 0.36))],
        label: { formatter: function (p) { return String(p.name); } },
        data: cats.filter(function (c) { return isNum(sums[key(c)]); }).map(function (c) { return { name: key(c), value: sums[key(c)] }; }) });
      if (f.faceted) titles.push({ text: cell.title, left: Math.round(cx), top: Math.round(cell.row * cellH + 24), textAlign: 'center',
        textStyle: { fontSize: 12, fontWeight: 'normal', color: '#5a6472' } });
    });
    if (titles.length) option.title = titles;
    var tip = tooltip(ctx, 'item');
    if (tip) option.tooltip = tip;
    option._width = ctx.width;
    option._height = f.rows === 1 ? ctx.height : cellH * f.rows;
    return option;
  }

  var BUILD = {
    'Line Chart': function (c) { return lineLike(c, false); },
    'Area Chart': function (c) { return lineLike(c, true); },
    'Bar Chart': function (c) { return bars(c, 'plain'); },
    'Grouped Bar Chart': function (c) { return bars(c, 'grouped'); },
    'Stacked Bar Chart': function (c) { return bars(c, 'stacked'); },
    'Heatmap': heatmap,
    'Scatter Plot': function (c) { return scatterLike(c, false); },
    'Regression': function (c) { return scatterLike(c, true); },
    'Boxplot': boxplot,
    'Histogram': histogram,
    'Waterfall Chart': waterfall,
    'Candlestick Chart': candlestick,
    'Pie Chart': pie
  };

  function assembleECharts(input) {
    var ctx = new Context(input);
    if (!ctx.rows.length) throw new Error('Quarnel: the dataset has no rows');
    return BUILD[ctx.type](ctx);
  }

  root.Quarnel = { version: '1.0.0', chartTypes: TYPES.slice(), assembleECharts: assembleECharts, escapeHtml: esc,
    timeText: timeText, timeLabeler: timeLabeler };
})(typeof globalThis !== 'undefined' ? globalThis : this);
