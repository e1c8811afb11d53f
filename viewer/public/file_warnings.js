// How quorvel-info's warnings of the loaded file read beside its name.
import { formatShare } from './format.js';

// The mark beside the file's name for quorvel-info's `info`: the share of
// damaged bytes first, since a file that is mostly garbage after a valid
// header plays as if nothing were wrong; '' for a clean file.
export function warningBadgeText(info) {
  const warnings = info.warnings || [];
  if (warnings.length === 0) return '';
  const damage = info.damage && info.damage.damagedBytes > 0 ? info.damage : null;
  const others = warnings.length - (damage ? 1 : 0);
  if (!damage) return `⚠ ${others === 1 ? 'a warning' : `${others} warnings`}`;
  const more = others === 0 ? '' : `, ${others} more warning${others === 1 ? '' : 's'}`;
  return `⚠ ${formatShare(damage.damagedShare)} of the file damaged${more}`;
}
