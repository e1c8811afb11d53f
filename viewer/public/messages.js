// Short-lived notices in the corner: refusals and errors the user should see.
const host = () => document.getElementById('messages');

// Errors stay longer than confirmations.
export function showMessage(text, { error = false, ms = error ? 6000 : 2500 } = {}) {
  const element = document.createElement('div');
  element.className = `message${error ? ' error' : ''}`;
  element.textContent = text;
  host().append(element);
  while (host().children.length > 4) host().firstElementChild.remove();
  setTimeout(() => element.remove(), ms);
}

// Runs an async action; a failure becomes a visible message instead of an
// unhandled rejection. Resolves with the action's value or undefined.
export async function attempt(action, what) {
  try {
    return await action();
  } catch (error) {
    showMessage(`${what}: ${error.message}`, { error: true });
    return undefined;
  }
}
