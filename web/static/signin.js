// Sign-in page: the user and password go to /api/signin; the session comes back as a cookie.
const form = document.getElementById('signin-form');
const message = document.getElementById('message');

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  message.textContent = '';
  const body = JSON.stringify({
    user: document.getElementById('user').value,
    password: document.getElementById('password').value,
  });
  try {
    const res = await fetch('/api/signin', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body, credentials: 'same-origin',
    });
    if (res.ok) {
      const next = new URLSearchParams(location.search).get('next');
      location.assign(next && /^\/[a-z]+$/.test(next) ? next : '/jobs');
      return;
    }
    const answer = await res.json().catch(() => ({}));
    message.textContent = answer.error || `Sign-in failed (${res.status})`;
  } catch (e) {
    message.textContent = `The server cannot be reached: ${e.message}`;
  }
});
