// What every signed-in page shares: the session (user, role, CSRF token), API calls that carry
// the token, the navigation bar and number formats.
let current = null;

export async function session() {
  if (current) return current;
  const res = await fetch('/api/session', { credentials: 'same-origin' });
  if (res.status === 401) {
    location.assign('/signin');
    throw new Error('not signed in');
  }
  current = await res.json();
  drawNav(current);
  return current;
}

// A JSON API call; changes carry the session's CSRF token. Throws with the server's reason.
export async function api(method, url, body, headers = {}) {
  const s = await session();
  const init = { method, credentials: 'same-origin', headers: { ...headers } };
  if (method !== 'GET') init.headers['X-CSRF-Token'] = s.csrf;
  if (body !== undefined) init.body = body;
  const res = await fetch(url, init);
  if (res.status === 401) {
    location.assign('/signin');
    throw new Error('signed out');
  }
  const answer = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(answer.error || `${res.status} ${res.statusText}`);
  return answer;
}

function drawNav(s) {
  const nav = document.getElementById('nav');
  if (!nav) return;
  const pages = [['jobs', 'Jobs'], ['upload', 'Upload'], ['audit', 'Audit']];
  nav.replaceChildren(...pages
    .filter(([page]) => page !== 'upload' || s.role === 'analyst')
    .map(([page, title]) => {
      const a = document.createElement('a');
      a.href = `/${page}`;
      a.textContent = title;
      if (location.pathname === `/${page}`) a.className = 'here';
      return a;
    }));
  const who = document.getElementById('who');
  who.textContent = `${s.user} (${s.role}) `;
  const out = document.createElement('button');
  out.id = 'signout';
  out.textContent = 'Sign out';
  out.addEventListener('click', async () => {
    await api('POST', '/api/signout').catch(() => {});
    location.assign('/signin');
  });
  who.append(out);
}

const money = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const whole = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const ratio = new Intl.NumberFormat(undefined, { minimumFractionDigits: 3, maximumFractionDigits: 3 });
export const fmt = {
  money: (v) => (v === undefined || v === null ? '' : money.format(v)),
  whole: (v) => (v === undefined || v === null ? '' : whole.format(v)),
  ratio: (v) => (v === undefined || v === null ? '' : ratio.format(v)),
  bytes: (v) => (v >= 1 << 20 ? `${(v / (1 << 20)).toFixed(1)} MB` : v >= 1024 ? `${(v / 1024).toFixed(1)} KB` : `${v} B`),
  time: (iso) => (iso ? new Date(iso).toLocaleString() : ''),
};

// A table row of texts (never HTML); cells whose class is given get it.
export function row(cells, classes = []) {
  const tr = document.createElement('tr');
  cells.forEach((c, i) => {
    const td = document.createElement('td');
    if (c instanceof Node) td.append(c); else td.textContent = c ?? '';
    if (classes[i]) td.className = classes[i];
    tr.append(td);
  });
  return tr;
}

// Sorting by a header's data-key: click again to reverse. rows are objects; draw renders them.
export function sortable(table, rows, draw) {
  let key = null, up = true;
  table.querySelectorAll('th[data-key]').forEach((th) => {
    th.addEventListener('click', () => {
      up = key === th.dataset.key ? !up : true;
      key = th.dataset.key;
      const sorted = [...rows()].sort((a, b) => {
        const x = a[key], y = b[key];
        const c = typeof x === 'number' && typeof y === 'number' ? x - y : String(x ?? '').localeCompare(String(y ?? ''), undefined, { numeric: true });
        return up ? c : -c;
      });
      table.querySelectorAll('th').forEach((h) => h.removeAttribute('aria-sort'));
      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
      draw(sorted);
    });
  });
}
