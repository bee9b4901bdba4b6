// Reads the stand-in pen SDK's scenario files (lib/robotpen/SCENARIO.md) far enough to know
// how many pen points a scenario makes, so a test can expect exactly that many on the page.

function words(line) {
  const out = [];
  const re = /"([^"]*)"|([^\s"#]+)|(#)/g;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    if (m[3]) break; // a comment runs to the end of the line
    out.push(m[1] ?? m[2]);
  }
  return out;
}

/** The same scenario with every endless loop played once, so that its drawing ends. */
export function singlePass(text) {
  return text.replace(/^(\s*)loop\s*(#.*)?$/gm, '$1loop 1');
}

/**
 * Pen points (events 24 and 35) that all scripts of a scenario make together: a stroke (line,
 * arc, spiral) makes its last number of points, up, point and dpoint one each; a loop
 * multiplies its body. An endless loop has no count: make the text finite with singlePass.
 */
export function scenarioPointCount(text) {
  const stack = [{ repeat: 1, points: 0 }];
  for (const line of text.split('\n')) {
    const w = words(line);
    if (!w.length) continue;
    const [k] = w;
    if (k === 'on') {
      while (stack.length > 1) stack.pop(); // a script starts: earlier loops are closed
    } else if (k === 'loop') {
      if (w.length < 2) throw new Error('an endless loop makes points without end');
      stack.push({ repeat: Number(w[1]), points: 0 });
    } else if (k === 'end') {
      const body = stack.pop();
      stack.at(-1).points += body.points * body.repeat;
    } else if (k === 'line' || k === 'arc' || k === 'spiral') {
      stack.at(-1).points += Math.round(Number(w.at(-1)));
    } else if (k === 'up' || k === 'point' || k === 'dpoint') {
      stack.at(-1).points += 1;
    }
  }
  while (stack.length > 1) {
    const body = stack.pop();
    stack.at(-1).points += body.points * body.repeat;
  }
  return stack[0].points;
}
