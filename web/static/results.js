// Results page of one delivered job: its figures per cost model, the chart of operating ratio
// by lane and product against the target, its groups and its files to download.
import { api, fmt, row, session, sortable } from '/static/common.js';

const message = document.getElementById('message');
const job = new URLSearchParams(location.search).get('job');
const models = { H: 'Historical', M: 'Marginal', F: 'Future' };
const colours = { H: '#1f77b4', M: '#ff7f0e', F: '#2ca02c' };

function drawFigures(list) {
  document.querySelector('#figures tbody').replaceChildren(...list.map((m) =>
    row([models[m.model] || m.model, fmt.whole(m.volume), fmt.money(m.revenue), fmt.money(m.expense), fmt.money(m.profit), fmt.ratio(m.op_ratio), m.note],
      ['', 'num', 'num', 'num', 'num', 'num'])));
}

function drawGroups(list) {
  document.querySelector('#groups tbody').replaceChildren(...list.map((g) =>
    row([g.products, g.zone, g.service, fmt.whole(g.volume), fmt.money(g.revenue), fmt.money(g.expense), fmt.ratio(g.op_ratio)],
      ['', '', '', 'num', 'num', 'num', 'num'])));
}

function drawChart(chart) {
  document.getElementById('chart-note').textContent = chart.note || '';
  if (!window.Chart) {
    document.getElementById('chart-note').textContent = 'Chart.js is not installed on the server.';
    return;
  }
  const datasets = chart.series.map((s) => ({ type: 'bar', label: models[s.model] || s.model, data: s.ratios, backgroundColor: colours[s.model] }));
  if (chart.target !== null) {
    datasets.push({ type: 'line', label: `Target ${fmt.ratio(chart.target)}`, data: chart.categories.map(() => chart.target),
      borderColor: '#d62728', borderDash: [6, 4], pointRadius: 0, fill: false });
  }
  new window.Chart(document.getElementById('chart'), {
    data: { labels: chart.categories, datasets },
    options: { animation: false, responsive: true, scales: { y: { beginAtZero: true, title: { display: true, text: 'Operating ratio' } } } },
  });
}

async function load() {
  await session();
  if (!job) {
    message.textContent = 'No job chosen: open one from the Jobs page.';
    return;
  }
  document.querySelector('h1').textContent = `Results of ${job}`;
  const detail = await api('GET', `/api/jobs/${encodeURIComponent(job)}`);
  const summary = document.getElementById('summary');
  const o = detail.options;
  summary.replaceChildren(...[
    `Month ${detail.month || '?'}`, `Cost models ${detail.models.map((m) => m.model).join(', ')}`,
    `Delivered ${fmt.time(detail.delivered)}`, detail.raw_export ? 'Raw export delivered' : 'No raw export',
    detail.note ? `Note: ${detail.note}` : '', o.group ? `Grouping ${o.group}` : '',
  ].filter(Boolean).map((t) => { const p = document.createElement('span'); p.className = 'fact'; p.textContent = t; return p; }));
  drawFigures(detail.models);
  sortable(document.getElementById('figures'), () => detail.models, drawFigures);

  const select = document.getElementById('group-model');
  select.replaceChildren(...Object.keys(detail.groups).map((m) => new Option(models[m] || m, m)));
  const groupsOf = () => detail.groups[select.value] || [];
  select.addEventListener('change', () => drawGroups(groupsOf()));
  drawGroups(groupsOf());
  sortable(document.getElementById('groups'), groupsOf, drawGroups);

  document.getElementById('files').replaceChildren(...detail.files.map((f) => {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = `/api/jobs/${encodeURIComponent(job)}/files/${encodeURIComponent(f.file)}`;
    a.textContent = f.file;
    a.setAttribute('download', f.file);
    li.append(a, ` ${f.kind}${f.model ? ' ' + f.model : ''}, ${fmt.bytes(f.size)}`);
    return li;
  }));
  drawChart(await api('GET', `/api/jobs/${encodeURIComponent(job)}/chart`));
}

load().catch((e) => { message.textContent = e.message; });
