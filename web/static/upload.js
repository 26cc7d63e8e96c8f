// Upload page: each chosen file is the raw body of a PUT to /api/upload with the options in
// the query; the browser streams it, nothing is held in memory.
import { api, session } from '/static/common.js';

const form = document.getElementById('upload-form');
const list = document.getElementById('upload-results');
const message = document.getElementById('message');

session().then((s) => {
  if (s.role !== 'analyst') {
    form.hidden = true;
    message.textContent = 'Viewers do not upload: ask an analyst.';
  }
});

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  message.textContent = '';
  const month = document.getElementById('month').value.trim();
  if (!/^(0[1-9]|1[0-2])[0-9]{2}$/.test(month)) {
    message.textContent = 'Please enter a valid Month/Year value (MMYY, month 01 to 12)';
    return;
  }
  const options = {
    month,
    group: form.querySelector('input[name=group]:checked').value,
    cost: form.querySelector('input[name=cost]:checked').value,
    rate: document.getElementById('rate').checked ? '1' : '0',
  };
  const files = [...document.getElementById('files').files];
  document.getElementById('send').disabled = true;
  for (const file of files) {
    const li = document.createElement('li');
    li.textContent = `${file.name}: uploading...`;
    list.append(li);
    const query = new URLSearchParams({ name: file.name, ...options });
    try {
      const answer = await api('PUT', `/api/upload?${query}`, file, { 'Content-Type': 'application/octet-stream' });
      li.textContent = `${file.name}: waiting as ${answer.job}`;
      li.className = 'ok';
    } catch (e) {
      li.textContent = `${file.name}: NOT uploaded: ${e.message}`;
      li.className = 'failed';
    }
  }
  document.getElementById('send').disabled = false;
});
