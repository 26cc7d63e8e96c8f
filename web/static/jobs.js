// Jobs page: waiting and running jobs live from /api/events (Server-Sent Events), delivered and
// failed ones from /api/jobs, read again when a job leaves the running list.
import { api, fmt, row, session } from '/static/common.js';

const message = document.getElementById('message');

function options(o) {
  return [o.group, o.cost, o.rate ? 'R' : '_'].join('');
}

function drawProgress(p) {
  const running = document.querySelector('#running tbody');
  running.replaceChildren(...p.running.map((r) => {
    const bar = document.createElement('progress');
    bar.max = r.lines_total || 1;
    bar.value = r.lines_total ? r.lines_done : 0;
    return row([r.job, r.stage, r.lines_total ? `${fmt.whole(r.lines_done)} / ${fmt.whole(r.lines_total)}` : '', bar, r.worker, fmt.time(r.updated_at)]);
  }));
  if (!p.running.length) running.append(row(['(none)']));
  const waiting = document.querySelector('#waiting tbody');
  waiting.replaceChildren(...p.waiting.map((w) => row([w.job, w.options.month, options(w.options), fmt.bytes(w.size), fmt.time(w.since)], ['', '', '', 'num'])));
  if (!p.waiting.length) waiting.append(row(['(none)']));
}

function drawDelivered(jobs) {
  const body = document.querySelector('#delivered tbody');
  body.replaceChildren(...jobs.delivered.map((d) => {
    const a = document.createElement('a');
    a.href = `/results?job=${encodeURIComponent(d.job)}`;
    a.textContent = d.job;
    const revenue = d.models.find((m) => m.readable)?.revenue;
    const ratios = d.models.filter((m) => m.readable).map((m) => `${m.model} ${fmt.ratio(m.op_ratio)}`).join(', ');
    return row([a, d.month, d.models.map((m) => m.model).join(''), fmt.money(revenue), ratios, fmt.time(d.delivered), d.note], ['', '', '', 'num', 'num']);
  }));
  if (!jobs.delivered.length) body.append(row(['(none)']));
  const failed = document.getElementById('failed');
  failed.replaceChildren(...jobs.failed.map((f) => {
    const d = document.createElement('details');
    const s = document.createElement('summary');
    s.textContent = `${f.job} (${f.when})`;
    const pre = document.createElement('pre');
    pre.textContent = f.log.join('\n');
    d.append(s, pre);
    return d;
  }));
  if (!jobs.failed.length) failed.textContent = '(none)';
  if (jobs.output_note) message.textContent = jobs.output_note;
}

let runningBefore = 0;
async function refresh() {
  const jobs = await api('GET', '/api/jobs');
  drawProgress(jobs);
  drawDelivered(jobs);
  runningBefore = jobs.running.length;
}

session().then(refresh).then(() => {
  const events = new EventSource('/api/events');
  events.addEventListener('progress', (e) => {
    const p = JSON.parse(e.data);
    drawProgress(p);
    if (p.running.length < runningBefore) refresh();   // a job finished: delivered or failed
    runningBefore = p.running.length;
  });
  // Without live updates (a proxy that buffers), read the list every five seconds.
  events.onerror = () => { if (events.readyState === EventSource.CLOSED) setInterval(refresh, 5000); };
  setInterval(refresh, 30000);
}).catch((e) => { message.textContent = e.message; });
